#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>

// Where the station reads the time and waits for it. The program runs on the system's
// clock; tests hand in one they move on by hand, so waits of seconds take none.
class Clock
{
public:
    // Rings once, a given time after it was started, unless it is stopped first.
    class Alarm
    {
    public:
        virtual ~Alarm() = default;
        virtual void start(int ms) = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
        // Milliseconds until it rings; -1 while stopped.
        virtual int remainingMs() const = 0;
    };

    virtual ~Clock() = default;
    // Milliseconds on a clock that only goes forward, from some start of its own.
    virtual qint64 now() const = 0;
    virtual std::unique_ptr<Alarm> alarm(std::function<void()> ring) = 0;

    // The system's monotonic clock and Qt's timers.
    static Clock& system();
};

class SystemClock final : public Clock
{
public:
    SystemClock() { m_start.start(); }
    qint64 now() const override { return m_start.elapsed(); }
    std::unique_ptr<Alarm> alarm(std::function<void()> ring) override
    {
        return std::make_unique<TimerAlarm>(std::move(ring));
    }

private:
    class TimerAlarm final : public Alarm
    {
    public:
        explicit TimerAlarm(std::function<void()> ring)
        {
            // The station's waits are seconds long (the poll every 15 s): a coarse timer
            // would ring up to 5 % early or late.
            m_timer.setTimerType(Qt::PreciseTimer);
            m_timer.setSingleShot(true);
            QObject::connect(&m_timer, &QTimer::timeout, std::move(ring));
        }
        void start(int ms) override { m_timer.start(ms); }
        void stop() override { m_timer.stop(); }
        bool isActive() const override { return m_timer.isActive(); }
        int remainingMs() const override { return m_timer.remainingTime(); }

    private:
        QTimer m_timer;
    };

    QElapsedTimer m_start;
};

inline Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}
