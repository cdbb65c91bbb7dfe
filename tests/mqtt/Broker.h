#pragma once

// A mosquitto broker of the test's own on a free loopback port, with a configuration the test
// writes (anonymous, a password file, or TLS with a CA and server certificate made here), and
// a subscriber on libmosquitto's own thread that collects what arrives.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <mosquitto.h>
#include <sys/prctl.h>

#include <csignal>

#include <functional>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <vector>

namespace kavex::test {

// Runs the event loop for `ms` milliseconds, blocking on events in between.
inline void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `ms` passed; true when it holds.
inline bool spinUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        spin(10);
    }
    return true;
}

inline int freeLoopbackPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

inline bool run(const QString& program, const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class Broker {
public:
    enum class Mode { Anonymous, Password, Tls };

    explicit Broker(Mode mode = Mode::Anonymous) : mode_(mode) { port_ = freeLoopbackPort(); }
    ~Broker() { kill(); }

    int port() const { return port_; }
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // The password file (user "station", password "right-secret") or the two CAs and the
    // server's certificate, signed by the first CA for 127.0.0.1.
    bool prepare() {
        if (mode_ == Mode::Password)
            return run(QStringLiteral("mosquitto_passwd"),
                       {"-b", "-c", path("passwd"), "station", "right-secret"}, dir_.path());
        if (mode_ == Mode::Tls) {
            const QString ec = QStringLiteral("ec:") + path("ec.pem");
            QFile ext(path("ext.cnf"));
            if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
                return false;
            ext.close();
            const QString o = QStringLiteral("openssl");
            return run(o, {"ecparam", "-name", "prime256v1", "-out", path("ec.pem")},
                       dir_.path()) &&
                   run(o,
                       {"req", "-x509", "-newkey", ec, "-nodes", "-keyout", path("ca.key"), "-out",
                        path("ca.crt"), "-days", "2", "-subj", "/CN=Test CA"},
                       dir_.path()) &&
                   run(o,
                       {"req", "-x509", "-newkey", ec, "-nodes", "-keyout", path("other.key"),
                        "-out", path("other.crt"), "-days", "2", "-subj", "/CN=Other CA"},
                       dir_.path()) &&
                   run(o,
                       {"req", "-newkey", ec, "-nodes", "-keyout", path("server.key"), "-out",
                        path("server.csr"), "-subj", "/CN=127.0.0.1"},
                       dir_.path()) &&
                   run(o,
                       {"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.crt"), "-CAkey",
                        path("ca.key"), "-CAcreateserial", "-out", path("server.crt"), "-days", "2",
                        "-extfile", path("ext.cnf")},
                       dir_.path());
        }
        return true;
    }

    bool start() {
        if (!prepared_) {
            if (!prepare())
                return false;
            prepared_ = true;
        }
        QString conf = QStringLiteral("listener %1 127.0.0.1\npersistence false\nuser root\n"
                                      "log_dest none\n")
                           .arg(port_);
        if (mode_ == Mode::Anonymous)
            conf += QStringLiteral("allow_anonymous true\n");
        if (mode_ == Mode::Password)
            conf += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(path("passwd"));
        if (mode_ == Mode::Tls)
            conf += QStringLiteral("allow_anonymous true\ncafile %1\ncertfile %2\nkeyfile %3\n")
                        .arg(path("ca.crt"), path("server.crt"), path("server.key"));
        QFile f(path("mosquitto.conf"));
        if (!f.open(QIODevice::WriteOnly) || f.write(conf.toUtf8()) < 0)
            return false;
        f.close();
        proc_ = std::make_unique<QProcess>();
        proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test that crashes must not leave its broker holding ctest's output open.
        proc_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        proc_->start(QStringLiteral("mosquitto"), {"-c", path("mosquitto.conf")});
        if (!proc_->waitForStarted(5000))
            return false;
        // Listening once a plain TCP connect goes through.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
            if (s.waitForConnected(200))
                return true;
            if (proc_->state() != QProcess::Running)
                return false;
            QThread::msleep(20);
        }
        return false;
    }

    // Also a stopped broker dies at once, without reading what waits on its sockets.
    void kill() {
        if (!proc_)
            return;
        paused_ = false;
        proc_->kill();
        proc_->waitForFinished(5000);
        proc_.reset();
    }
    void pause() {
        ::kill(static_cast<pid_t>(proc_->processId()), SIGSTOP);
        paused_ = true;
    }
    void resume() {
        ::kill(static_cast<pid_t>(proc_->processId()), SIGCONT);
        paused_ = false;
    }

private:
    Mode mode_;
    QTemporaryDir dir_;
    int port_ = 0;
    bool prepared_ = false;
    bool paused_ = false;
    std::unique_ptr<QProcess> proc_;
};

struct Received {
    std::string topic;
    QByteArray payload;
    bool retained = false;
};

// Subscribes to `topic` on its own libmosquitto thread and keeps every message.
class Subscriber {
public:
    Subscriber() {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(mosq_, &Subscriber::onMessage);
        mosquitto_subscribe_callback_set(mosq_, &Subscriber::onSubscribe);
    }
    ~Subscriber() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }
    void credentials(const char* user, const char* password) {
        mosquitto_username_pw_set(mosq_, user, password);
    }
    void tls(const QString& ca) {
        ca_ = ca.toLocal8Bit();
        mosquitto_tls_set(mosq_, ca_.constData(), nullptr, nullptr, nullptr, nullptr);
    }
    // Connects, subscribes and waits for the broker's receipt of the subscription.
    bool subscribe(int port, const std::string& topic) {
        topic_ = topic;
        // Subscribed before the client's thread runs: a call from inside its callbacks hangs.
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
            mosquitto_subscribe(mosq_, nullptr, topic_.c_str(), 1) != MOSQ_ERR_SUCCESS)
            return false;
        if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
            return false;
        return spinUntil([this] { return subscribed(); }, 10000);
    }
    bool subscribed() {
        std::lock_guard<std::mutex> l(m_);
        return subscribed_;
    }
    std::vector<Received> messages() {
        std::lock_guard<std::mutex> l(m_);
        return messages_;
    }
    std::vector<Received> on(const std::string& topic) {
        std::vector<Received> out;
        for (Received& r : messages())
            if (r.topic == topic)
                out.push_back(r);
        return out;
    }
    std::size_t count(const std::string& topic) { return on(topic).size(); }

private:
    static void onSubscribe(mosquitto*, void* self, int, int, const int*) {
        auto* s = static_cast<Subscriber*>(self);
        std::lock_guard<std::mutex> l(s->m_);
        s->subscribed_ = true;
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* msg) {
        auto* s = static_cast<Subscriber*>(self);
        std::lock_guard<std::mutex> l(s->m_);
        s->messages_.push_back({msg->topic,
                                QByteArray(static_cast<const char*>(msg->payload), msg->payloadlen),
                                msg->retain});
    }

    mosquitto* mosq_ = nullptr;
    QByteArray ca_;
    std::string topic_;
    std::mutex m_;
    bool subscribed_ = false;
    std::vector<Received> messages_;
};

} // namespace kavex::test
