// The file helper every writer and reader uses: a file is replaced whole or not at all (on a
// really full disk too), and nothing but a regular file is ever opened, so a FIFO at a path
// cannot block the program.
#include "platform/io/Files.h"

#include "FullDisk.h"
#include "Watchdog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kavex;
using platform::FileError;

namespace {

// The POSIX calls take the path as bytes. The returned array is a temporary, so the constData()
// pointer taken from it is good only within the same full expression.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// The marker keeps a failed open apart from an empty file: a test that expects QByteArray() must
// not pass because the file could not be read.
QByteArray content(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Returns void because gtest's ASSERT macros need it. A failed assertion leaves only this helper,
// and the calling test goes on.
void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// lstat() looks at a link itself, not at its target. The mask drops the file type and keeps the
// permission bits; -1 for a failed call equals no real mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Hidden and System are needed so that dot files, FIFOs and broken links are listed too, as a
// leftover temporary file could have a dot name. QDir sorts by name by default, which lets tests
// compare with a fixed list.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

// gtest builds a new fixture for each test, so each starts with an empty folder that is removed
// afterwards.
class SafeFiles : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(SafeFiles, AReplacedFileHoldsTheNewContentWithTheOldPermissions) {
    const QString p = path("Parameter.ini");
    // Longer than the new content, so that writing over it without truncating would leave a
    // visible tail.
    put(p, "old content that is longer than the new one\n");
    // 0640 is not what a usual umask of 022 gives a new file (0644), so finding it afterwards
    // shows that the mode was carried over.
    ASSERT_EQ(::chmod(native(p).constData(), 0640), 0);
    // The returned FileError tests false when the replace succeeded.
    EXPECT_FALSE(platform::replaceFile(p, "new\n"));
    EXPECT_EQ(content(p), "new\n");
    EXPECT_EQ(modeOf(p), 0640);
    EXPECT_EQ(entries(dir.path()), QStringList{"Parameter.ini"}) << "no temporary file left";

    // A new file gets 0666 less the umask, like any file the program creates.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const QString fresh = path("CalibData.cfg");
    EXPECT_FALSE(platform::replaceFile(fresh, "1\r\n"));
    // umask() can only be read by setting it, hence the set and restore above. With a mask of 022
    // this expects 0666 & ~022 = 0644.
    EXPECT_EQ(modeOf(fresh), static_cast<int>(0666 & ~mask));
    // A null view is valid content: it empties the file and is no error.
    EXPECT_FALSE(platform::replaceFile(fresh, QByteArrayView()));
    EXPECT_EQ(content(fresh), QByteArray());
}

TEST_F(SafeFiles, ASecretIsReadableByItsOwnerOnlyAlsoWhenItReplacesAReadableOne) {
    const QString p = path("FactoryPassword.cfg");
    put(p, "old key\n");
    ASSERT_EQ(::chmod(native(p).constData(), 0644), 0);
    platform::ReplaceOptions secret;
    // An explicit mode wins over both the old file's 0644 and the umask default for a new file.
    secret.mode = 0600;
    EXPECT_FALSE(platform::replaceFile(p, "new key\n", secret));
    EXPECT_EQ(modeOf(p), 0600);
    EXPECT_EQ(content(p), "new key\n");
    const QString fresh = path("other.cfg");
    EXPECT_FALSE(platform::replaceFile(fresh, "key\n", secret));
    EXPECT_EQ(modeOf(fresh), 0600);
}

TEST_F(SafeFiles, ALinkStaysALinkAndItsTargetIsReplaced) {
    QTemporaryDir elsewhere;
    // The target lies in a second folder, so the two listings at the end show a leftover in either
    // place.
    const QString target = elsewhere.filePath("ComSettings.cfg");
    put(target, "old\n");
    const QString link = path("ComSettings.cfg");
    ASSERT_EQ(::symlink(native(target).constData(), native(link).constData()), 0);
    EXPECT_FALSE(platform::replaceFile(link, "new\n"));
    EXPECT_EQ(content(target), "new\n");
    // Renaming a new file over the link's own path would have turned the link into a plain file
    // and left the target old.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(entries(dir.path()), QStringList{"ComSettings.cfg"});
    EXPECT_EQ(entries(elsewhere.path()), QStringList{"ComSettings.cfg"});
}

TEST_F(SafeFiles, NothingButARegularFileIsReplacedAndAMissingFolderIsReported) {
    const QString fifo = path("fifo");
    ASSERT_EQ(::mkfifo(native(fifo).constData(), 0600), 0);
    const QString folder = path("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    // Started before the first replace, because a plain open of the FIFO for writing would wait
    // for a reader.
    test::Watchdog watchdog(20);
    for (const QString& p : {fifo, folder}) {
        const FileError e = platform::replaceFile(p, "x\n");
        EXPECT_EQ(e.kind, FileError::NotRegular) << p.toStdString();
        EXPECT_TRUE(e.text().contains("not a regular file")) << e.text().toStdString();
    }
    struct stat st {};
    ASSERT_EQ(::lstat(native(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still there";

    // A missing parent folder is Failed with its errno, unlike the Missing that a read of an
    // absent file reports below.
    const FileError missing = platform::replaceFile(path("no/such/folder/x.cfg"), "x\n");
    EXPECT_EQ(missing.kind, FileError::Failed);
    EXPECT_EQ(missing.code, ENOENT);
    EXPECT_TRUE(missing.text().contains("No such file or directory"))
        << missing.text().toStdString();
    // Neither a temporary file nor any part of the missing folder path may have been created.
    EXPECT_EQ(entries(dir.path()), (QStringList{"fifo", "folder"}));
}

TEST_F(SafeFiles, AFifoOrADeviceIsRefusedAtOnceWhereAFileIsRead) {
    const QString fifo = path("RecordFile.dat");
    ASSERT_EQ(::mkfifo(native(fifo).constData(), 0600), 0);
    test::Watchdog watchdog(20); // opening a FIFO blocks until a writer comes: none will
    FileError e;
    EXPECT_EQ(platform::openRegularFile(native(fifo).constData(), O_RDONLY, &e), -1);
    EXPECT_EQ(e.kind, FileError::NotRegular);
    // Reset before each call, so that a kind left by the previous one cannot satisfy the next
    // check.
    e = {};
    // A nonblocking open of a FIFO for writing fails with ENXIO when nobody reads it; the caller
    // must still see NotRegular.
    EXPECT_EQ(
        platform::openRegularFile(native(fifo).constData(), O_WRONLY | O_APPEND | O_CREAT, &e), -1);
    EXPECT_EQ(e.kind, FileError::NotRegular);
    e = {};
    EXPECT_EQ(platform::openRegularStream(fifo, &e), nullptr);
    EXPECT_EQ(e.kind, FileError::NotRegular);
    // A known content, to show that a refused read leaves the caller's buffer alone.
    QByteArray read = "unchanged";
    e = {};
    EXPECT_FALSE(platform::readRegularFile(fifo, 1024, read, &e));
    EXPECT_EQ(e.kind, FileError::NotRegular);
    EXPECT_EQ(read, "unchanged");
    // This device never reaches an end of file, so the refusal has to come from its type.
    e = {};
    EXPECT_FALSE(platform::readRegularFile(QStringLiteral("/dev/zero"), 1024, read, &e));
    EXPECT_EQ(e.kind, FileError::NotRegular);
    EXPECT_EQ(platform::pathKind(fifo), platform::PathKind::Other);

    // A missing file is told apart; for an append it is made.
    e = {};
    EXPECT_FALSE(platform::readRegularFile(path("none"), 1024, read, &e));
    EXPECT_EQ(e.kind, FileError::Missing);
    const int fd = platform::openRegularFile(native(path("new.dat")).constData(),
                                             O_WRONLY | O_APPEND | O_CREAT);
    ASSERT_GE(fd, 0);
    // O_NONBLOCK must not stay on the descriptor handed out, or the caller would inherit it.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor blocks again";
    ::close(fd);
    EXPECT_EQ(platform::pathKind(path("new.dat")), platform::PathKind::Regular);

    // A regular file reads whole, within its limit.
    put(path("a.cfg"), "12345");
    // The limit is inclusive: 5 bytes pass with a limit of 5, and the same file fails with EFBIG
    // at 4.
    EXPECT_TRUE(platform::readRegularFile(path("a.cfg"), 5, read));
    EXPECT_EQ(read, "12345");
    e = {};
    EXPECT_FALSE(platform::readRegularFile(path("a.cfg"), 4, read, &e));
    EXPECT_EQ(e.code, EFBIG);
}

// ---- on a really full disk -------------------------------------------------------------------

class SafeFilesOnAFullDisk : public ::testing::TestWithParam<test::FullDisk::Kind> {};

TEST_P(SafeFilesOnAFullDisk, AFailedReplaceLeavesTheOldFileByteForByte) {
    test::FullDisk disk(GetParam());
    // A non-empty string is the reason this kind of disk cannot be set up here; the test is then
    // skipped, not failed.
    const std::string why = disk.prepare();
    if (!why.empty())
        GTEST_SKIP() << why;
    const QString p = disk.path("Parameter.ini");
    QByteArray old;
    for (int i = 0; i < 140; ++i)
        old += "  123\r\n"; // 980 bytes, like a parameter file
    // Written before begin(), while there is still room for it.
    put(p, old);
    const QByteArray bigger(3000, 'n');
    ASSERT_TRUE(disk.begin()) << "the disk could not be filled";
    // Listed after begin(), so that whatever it put in the folder is in both lists.
    const QStringList before = entries(disk.dir());
    const FileError e = platform::replaceFile(p, bigger);
    // begin() and end() enclose just the listing and the replace, so the checks and their output
    // run outside the full-disk state.
    disk.end();
    EXPECT_EQ(e.kind, FileError::Failed);
    EXPECT_EQ(e.code, disk.expectedErrno());
    EXPECT_TRUE(e.text().contains(disk.expectedReason())) << e.text().toStdString();
    EXPECT_EQ(content(p), old);
    EXPECT_EQ(entries(disk.dir()), before) << "the new file was removed again";
}

// The generator names each instance after its disk kind; gtest needs these names unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Disks, SafeFilesOnAFullDisk,
                         ::testing::Values(test::FullDisk::Tmpfs, test::FullDisk::FileSizeLimit),
                         [](const auto& info) { return test::FullDisk::name(info.param); });
