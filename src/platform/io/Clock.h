#pragma once

#include <chrono>

namespace kavex::platform {

// Monotonic seconds timer. The waits of the program read it and tell it how long they are
// about to block, so a test clock can make a 3 s time-out pass without sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary start; never goes backwards.
    virtual double now() const = 0;
    // Real seconds a wait of `seconds` on this clock lasts.
    virtual double toReal(double seconds) const { return seconds; }
    // Called after a wait that was allowed to block for `seconds` returned.
    virtual void waited(double /*seconds*/) {}
};

class SteadyClock final : public Clock {
public:
    SteadyClock() : start_(std::chrono::steady_clock::now()) {}
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Real time running `scale` times faster: loopback peers still answer in time, time-outs pass
// quickly.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double scale) : scale_(scale) {}
    double now() const override { return steady_.now() * scale_; }
    double toReal(double seconds) const override { return seconds / scale_; }

private:
    SteadyClock steady_;
    double scale_;
};

// Time moves only when set, or by the length of every wait: a wait that asks to block until a
// deadline finds the deadline passed when it returns.
class ManualClock final : public Clock {
public:
    double now() const override { return t_; }
    double toReal(double) const override { return 0.0; }
    void waited(double seconds) override { t_ += seconds; }
    void set(double t) { t_ = t; }
    void advance(double dt) { t_ += dt; }

private:
    double t_ = 0.0;
};

} // namespace kavex::platform
