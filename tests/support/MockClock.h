/*
 * Replaces real time with a counter that moves only in advance, which picks the earliest due
 * alarm, sets the time to its due moment and rings it, until none is left. Alarms enter and leave
 * the clock's list as they are built and destroyed, so the clock must outlive them.
 */
#pragma once

#include "Clock.h"

#include <QList>

#include <algorithm>

// A clock that stands still until the test moves it on; alarms that come due on the way
// ring in the order of their times, each at its own time.
class MockClock final : public Clock
{
public:
    qint64 now() const override { return m_now; }

    std::unique_ptr<Alarm> alarm(std::function<void()> ring) override
    {
        return std::make_unique<MockAlarm>(*this, std::move(ring));
    }

    void advance(qint64 ms)
    {
        const qint64 end = m_now + ms;
        // The next alarm is looked up afresh each round, since a ring may start, stop or destroy
        // alarms. One that restarts itself for 10 ms rings at 10, 20 and 30 during advance(35)
        // from 0.
        while (MockAlarm* next = nextDue(end)) {
            m_now = next->m_due;
            // Cleared before the ring, so that a start() inside the callback stays in force.
            next->m_active = false;
            next->m_ring();
        }
        m_now = end;
    }

private:
    class MockAlarm final : public Alarm
    {
    public:
        MockAlarm(MockClock& clock, std::function<void()> ring)
            : m_clock(clock), m_ring(std::move(ring))
        {
            m_clock.m_alarms << this;
        }
        ~MockAlarm() override { m_clock.m_alarms.removeOne(this); }
        void start(int ms) override
        {
            m_due = m_clock.m_now + ms;
            m_active = true;
        }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }
        int remainingMs() const override { return m_active ? int(m_due - m_clock.m_now) : -1; }

        MockClock& m_clock;
        std::function<void()> m_ring;
        qint64 m_due = 0;
        bool m_active = false;
    };

    MockAlarm* nextDue(qint64 end) const
    {
        MockAlarm* next = nullptr;
        for (MockAlarm* a : m_alarms) {
            if (a->m_active && a->m_due <= end && (!next || a->m_due < next->m_due))
                next = a;
        }
        return next;
    }

    qint64 m_now = 0;
    QList<MockAlarm*> m_alarms;
};
