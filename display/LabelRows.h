#pragma once

#include <QHash>
#include <QString>

#include <algorithm>
#include <vector>

// The rows of a list by their label, for a list that only grows and whose labels are
// unique: a count finds its entry without walking the list. Rows are found in a table of
// slots by the label's hash, each slot a part of the hash and a row, probed in order from
// where the hash points; only a slot whose part of the hash matches has its label
// compared. A hash table keyed by the labels themselves compares a label at every slot it
// probes, each one a string of its own somewhere in memory; here the slots lie in one
// small block and the labels' text in another, in the order of the rows, which a burst of
// counts tends to follow. Labels with equal hashes take slots one after the other, so
// they cost time, never a wrong row.
class LabelRows
{
public:
    using Hash = size_t (*)(const QString& label);

    explicit LabelRows(Hash hash = &seeded) : m_hash(hash) {}

    // The label's row, or -1.
    int find(const QString& label) const
    {
        if (m_slots.empty())
            return -1;
        const size_t hash = m_hash(label);
        const quint32 tag = tagOf(hash);
        for (size_t at = hash & mask();; at = (at + 1) & mask()) {
            const Slot& slot = m_slots[at];
            if (slot.row < 0)
                return -1;
            if (slot.tag == tag && holds(slot.row, label))
                return slot.row;
        }
    }

    // Gives a label that find() does not know the next row; returns it.
    int add(const QString& label)
    {
        const int row = size();
        m_spans.push_back({m_text.size(), size_t(label.size()), m_hash(label)});
        m_text.insert(m_text.end(), label.utf16(), label.utf16() + label.size());
        // At most half the slots taken, so that a probe ends soon at an empty one.
        if (2 * m_spans.size() > m_slots.size()) {
            m_slots.assign(std::max<size_t>(16, 2 * m_slots.size()), Slot{});
            for (int placed = 0; placed < row; ++placed)
                place(placed);
        }
        place(row);
        return row;
    }

    int size() const { return int(m_spans.size()); }

private:
    static size_t seeded(const QString& label) { return qHash(label, QHashSeed::globalSeed()); }

    // The bits of the hash that do not choose the first slot (in tables of up to 2^32).
    static quint32 tagOf(size_t hash) { return quint32(quint64(hash) >> 32) ^ quint32(hash); }

    size_t mask() const { return m_slots.size() - 1; }

    bool holds(int row, const QString& label) const
    {
        const Span& span = m_spans[size_t(row)];
        return span.size == size_t(label.size()) &&
               std::equal(label.utf16(), label.utf16() + label.size(),
                          m_text.begin() + qsizetype(span.offset));
    }

    void place(int row)
    {
        const size_t hash = m_spans[size_t(row)].hash;
        size_t at = hash & mask();
        while (m_slots[at].row >= 0)
            at = (at + 1) & mask();
        m_slots[at] = {tagOf(hash), row};
    }

    struct Span
    {
        size_t offset;
        size_t size;
        size_t hash; // of the label, kept for when the table grows
    };
    struct Slot
    {
        quint32 tag = 0;
        int row = -1; // -1: empty
    };

    Hash m_hash;
    std::vector<Slot> m_slots;    // a power of two of them, or none
    std::vector<char16_t> m_text; // every label, row after row
    std::vector<Span> m_spans;    // by row
};
