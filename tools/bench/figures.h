#pragma once

// What both benchmarks share: the clock their figures are taken on, the count datagrams they
// send, the units a figure is printed in, and the table of figures beside their floors.
#include "Cp932.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <vector>

#include <time.h>

namespace Figures {

inline qint64 clockNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
inline qint64 nowNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

inline QByteArray countDatagram(const QString& user, int count)
{
    return Cp932::encode(QStringLiteral("[HE]%1:%2").arg(user).arg(count)).bytes;
}
inline QString userName(int i)
{
    return QStringLiteral("ユーザー%1").arg(i);
}

inline QString us(double ns)
{
    return QString::number(ns / 1000.0, 'f', 2) + QStringLiteral(" µs");
}
inline QString ms(double ns)
{
    return QString::number(ns / 1e6, 'f', 2) + QStringLiteral(" ms");
}
inline QString times(double r)
{
    return QString::number(r, 'f', 2) + QStringLiteral("×");
}

// Each figure is said as it is taken, and all of them stand in one table at the end.
class Table
{
public:
    void add(const QString& figure, const QString& quorvel, const QString& floor,
             const QString& ratio, const QString& goal, const QString& met)
    {
        m_rows.push_back({figure, quorvel, floor, ratio, goal, met});
        std::printf("  %s: %s (floor %s)\n", qPrintable(figure), qPrintable(quorvel),
                    qPrintable(floor));
        std::fflush(stdout);
    }

    void print(const char* figureHeading, const char* goalHeading) const
    {
        std::printf("\n| %s | Quorvel | floor, same run | ratio | %s | met |\n", figureHeading,
                    goalHeading);
        std::printf("|---|---|---|---|---|---|\n");
        for (const Row& r : m_rows)
            std::printf("| %s | %s | %s | %s | %s | %s |\n", qPrintable(r.figure),
                        qPrintable(r.quorvel), qPrintable(r.floor), qPrintable(r.ratio),
                        qPrintable(r.goal), qPrintable(r.met));
        std::fflush(stdout);
    }

private:
    struct Row
    {
        QString figure, quorvel, floor, ratio, goal, met;
    };
    std::vector<Row> m_rows;
};

} // namespace Figures
