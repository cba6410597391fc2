#pragma once

#include <QHash>
#include <QString>

#include <algorithm>
#include <vector>

// The rows of a list by their label, for a list that only grows and whose labels are
// unique: a count finds its entry without walking the list. Rows are found by the label's
// hash, compared as a number, and then the one label found is compared. A hash table keyed
// by the labels themselves compares a label at every slot it probes, each one a string of
// its own somewhere in memory; here the labels' text lies in one block in the order of the
// rows, which a burst of counts tends to follow. A label whose hash another label has
// already is kept by its text, so equal hashes cost time, never a wrong row.
class LabelRows
{
public:
    using Hash = size_t (*)(const QString& label);

    explicit LabelRows(Hash hash = &seeded) : m_hash(hash) {}

    // The label's row, or -1.
    int find(const QString& label) const
    {
        const auto byHash = m_byHash.constFind(m_hash(label));
        if (byHash == m_byHash.cend())
            return -1;
        if (holds(*byHash, label))
            return *byHash;
        return m_byLabel.value(label, -1);
    }

    // Gives a label that find() does not know the next row; returns it.
    int add(const QString& label)
    {
        const int row = size();
        m_spans.push_back({m_text.size(), size_t(label.size())});
        m_text.insert(m_text.end(), label.utf16(), label.utf16() + label.size());
        const size_t hash = m_hash(label);
        if (m_byHash.contains(hash))
            m_byLabel.insert(label, row);
        else
            m_byHash.insert(hash, row);
        return row;
    }

    int size() const { return int(m_spans.size()); }

private:
    static size_t seeded(const QString& label) { return qHash(label, QHashSeed::globalSeed()); }

    bool holds(int row, const QString& label) const
    {
        const Span& span = m_spans[size_t(row)];
        return span.size == size_t(label.size()) &&
               std::equal(label.utf16(), label.utf16() + label.size(),
                          m_text.begin() + qsizetype(span.offset));
    }

    struct Span
    {
        size_t offset;
        size_t size;
    };

    Hash m_hash;
    QHash<size_t, int> m_byHash;
    QHash<QString, int> m_byLabel; // labels whose hash was taken
    std::vector<char16_t> m_text;  // every label, row after row
    std::vector<Span> m_spans;     // by row
};
