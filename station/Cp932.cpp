#include "Cp932.h"

#include <QList>

#include <array>
#include <memory>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The characters that are written as one of code page 932's own, on every build. Each pair
// is one character to a Japanese reader: JIS and Microsoft gave it two code points, and a
// Linux input method types the JIS one (〜 U+301C) where a Windows one types the Microsoft
// one (～ U+FF5E). ¥ and ‾ stand at 0x5C and 0x7E in JIS X 0201, the single-byte half of
// code page 932, and Japanese fonts draw those bytes so. This table is the only replacement
// the program makes: the Linux and the Windows conversion below both apply it first, and
// both refuse every other character code page 932 cannot write.
struct LookAlike
{
    char16_t typed;
    char16_t written;
};
constexpr LookAlike kLookAlikes[] = {
    {0x00A5, 0x005C}, // ¥ YEN SIGN -> 0x5C
    {0x203E, 0x007E}, // ‾ OVERLINE -> 0x7E
    {0x301C, 0xFF5E}, // 〜 WAVE DASH -> ～ 0x81 0x60
    {0x2212, 0xFF0D}, // − MINUS SIGN -> － 0x81 0x7C
    {0x2016, 0x2225}, // ‖ DOUBLE VERTICAL LINE -> ∥ 0x81 0x61
    {0x00A2, 0xFFE0}, // ¢ CENT SIGN -> ￠ 0x81 0x91
    {0x00A3, 0xFFE1}, // £ POUND SIGN -> ￡ 0x81 0x92
    {0x00AC, 0xFFE2}, // ¬ NOT SIGN -> ￢ 0x81 0xCA
    {0x2014, 0x2015}, // — EM DASH -> ― 0x81 0x5C
};

// The text with every look-alike replaced by the character code page 932 writes for it.
// One character stays one character, so positions in it are positions in the text.
QString writtenForm(const QString& text)
{
    QString wire = text;
    for (QChar& ch : wire) {
        for (const LookAlike& pair : kLookAlikes) {
            if (ch.unicode() == pair.typed) {
                ch = QChar(pair.written);
                break;
            }
        }
    }
    return wire;
}

bool isLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool isTrailByte(unsigned char b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Length of the ill-formed sequence at p: a lead byte swallows its trail byte only when
// that byte could be one, so a bad lead byte never eats the ASCII character after it.
qsizetype badSequenceLength(const char* p, qsizetype left)
{
    const auto first = static_cast<unsigned char>(p[0]);
    if (left >= 2 && isLeadByte(first) && isTrailByte(static_cast<unsigned char>(p[1])))
        return 2;
    return 1;
}

#ifndef Q_OS_WIN

// One converter per direction, opened on first use and kept for the whole run: the
// program converts on one thread only, and opening a converter costs more than using it.
class Converter
{
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get()
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
        return m_cd;
    }

private:
    iconv_t m_cd;
};

Converter& toCp932()
{
    static Converter converter("CP932", "UTF-8");
    return converter;
}

Converter& fromCp932()
{
    static Converter converter("UTF-8", "CP932");
    return converter;
}

// The system converter's bytes for the text; nothing when it stops at a character.
std::optional<QByteArray> systemEncode(const QString& wire)
{
    const QByteArray utf8 = wire.toUtf8();
    // Code page 932 never needs more bytes than UTF-8 does for the same text.
    QByteArray out(utf8.size(), Qt::Uninitialized);
    char* in = const_cast<char*>(utf8.constData());
    size_t inLeft = static_cast<size_t>(utf8.size());
    char* outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    iconv_t cd = toCp932().get();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno != E2BIG)
            return std::nullopt;
        // Cannot happen by the size rule above, but never loop on it.
        const qsizetype used = outPtr - out.data();
        out.resize(out.size() * 2);
        outPtr = out.data() + used;
        outLeft = static_cast<size_t>(out.size() - used);
    }
    out.truncate(outPtr - out.data());
    return out;
}

// The text of bytes, each ill-formed sequence one replacement.
QString systemDecode(QByteArrayView bytes)
{
    QString result;
    result.reserve(bytes.size());
    // UTF-8 of one code page 932 character is at most 3 bytes.
    QByteArray out(bytes.size() * 3 + 4, Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    iconv_t cd = fromCp932().get();
    while (inLeft > 0) {
        char* outPtr = out.data();
        size_t outLeft = static_cast<size_t>(out.size());
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int err = errno;
        result += QString::fromUtf8(out.constData(), outPtr - out.data());
        if (rc != static_cast<size_t>(-1))
            break;
        if (err == E2BIG)
            continue;
        // EILSEQ or EINVAL (a lead byte cut off at the end): one replacement, go on.
        const qsizetype skip = badSequenceLength(in, static_cast<qsizetype>(inLeft));
        result += QChar(kReplacement);
        in += skip;
        inLeft -= static_cast<size_t>(skip);
        cd = fromCp932().get();
    }
    return result;
}

// Code page 932 through a table: each byte alone, and each lead byte with every byte that
// may follow it, as the converter above reads them, asked once the first time the byte is
// met. Converting a count datagram through the converter and Qt's UTF-8 reader cost more
// than everything else the station does with it; the table gives the same text in one pass.
// The converter keeps no state from one character to the next, so a text reads as its
// characters read one by one; where it says something the table has no room for (a
// sequence of another length, more than one UTF-16 unit), the whole text goes through it.
class ReadTable
{
public:
    std::optional<QString> decode(QByteArrayView bytes)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        const qsizetype size = bytes.size();
        QString result(size, Qt::Uninitialized); // never more characters than bytes
        QChar* out = result.data();
        for (qsizetype i = 0; i < size;) {
            const Entry single = singleEntry(p[i]);
            Entry entry = single;
            if (single.kind == Kind::Lead) {
                if (i + 1 == size)
                    entry = {Kind::Bad, 0}; // cut off at the end
                else
                    entry = pairRow(p[i])[p[i + 1]];
            }
            switch (entry.kind) {
            case Kind::Character:
                *out++ = QChar(entry.character);
                i += single.kind == Kind::Lead ? 2 : 1;
                break;
            case Kind::Bad:
                *out++ = QChar(kReplacement);
                i += badSequenceLength(reinterpret_cast<const char*>(p + i), size - i);
                break;
            case Kind::Lead:
            case Kind::Other:
                return std::nullopt;
            }
        }
        result.truncate(out - result.constData());
        return result;
    }

private:
    enum class Kind : quint8
    {
        Character, // one character, of this byte or of this pair
        Lead,      // a single byte that needs the next one
        Bad,       // ill-formed: one replacement
        Other      // what the table cannot hold
    };
    struct Entry
    {
        Kind kind;
        char16_t character;
    };
    using Row = std::array<Entry, 256>;

    Entry singleEntry(unsigned char b)
    {
        if (!m_singles) {
            m_singles = std::make_unique<Row>();
            for (int i = 0; i < 256; ++i) {
                const char byte = char(i);
                (*m_singles)[size_t(i)] = convert(&byte, 1);
            }
        }
        return (*m_singles)[b];
    }

    const Row& pairRow(unsigned char lead)
    {
        std::unique_ptr<Row>& row = m_pairs[lead];
        if (!row) {
            row = std::make_unique<Row>();
            for (int i = 0; i < 256; ++i) {
                const char pair[2] = {char(lead), char(i)};
                Entry entry = convert(pair, 2);
                if (entry.kind == Kind::Lead)
                    entry.kind = Kind::Other; // a longer sequence: no such thing in code page 932
                (*row)[size_t(i)] = entry;
            }
        }
        return *row;
    }

    // What the converter makes of exactly these bytes.
    static Entry convert(const char* bytes, size_t length)
    {
        char utf8[8];
        char* in = const_cast<char*>(bytes);
        size_t inLeft = length;
        char* outPtr = utf8;
        size_t outLeft = sizeof utf8;
        if (iconv(fromCp932().get(), &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
            return {errno == EINVAL && length == 1 ? Kind::Lead
                    : errno == EILSEQ              ? Kind::Bad
                                                   : Kind::Other,
                    0};
        const QString text = QString::fromUtf8(utf8, outPtr - utf8);
        if (inLeft != 0 || text.size() != 1)
            return {Kind::Other, 0};
        return {Kind::Character, text.front().unicode()};
    }

    std::unique_ptr<Row> m_singles;
    std::array<std::unique_ptr<Row>, 256> m_pairs;
};

QString tableDecode(QByteArrayView bytes)
{
    static ReadTable table;
    if (auto text = table.decode(bytes))
        return *std::move(text);
    return systemDecode(bytes);
}

#else // Q_OS_WIN

// Windows' bytes for the text; nothing when it has no byte for a character. Without
// WC_NO_BEST_FIT_CHARS it would write é as e and ¦ as |.
std::optional<QByteArray> systemEncode(const QString& wire)
{
    const auto* wide = reinterpret_cast<const wchar_t*>(wire.utf16());
    BOOL usedDefault = FALSE;
    const int size = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, int(wire.size()), nullptr,
                                         0, nullptr, &usedDefault);
    if (size <= 0 || usedDefault)
        return std::nullopt;
    QByteArray out(size, Qt::Uninitialized);
    WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, int(wire.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// Appends the text of a run of well-formed sequences; false when Windows has no character
// for one of them.
bool appendWellFormed(QString& result, const char* run, qsizetype size)
{
    if (size == 0)
        return true;
    const int chars = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, run, int(size), nullptr, 0);
    if (chars <= 0)
        return false;
    const qsizetype at = result.size();
    result.resize(at + chars);
    MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, run, int(size),
                        reinterpret_cast<wchar_t*>(result.data() + at), chars);
    return true;
}

// The bytes a single-byte character of code page 932 may be. Windows also reads 0x80, 0xA0
// and 0xFD..0xFF, as characters of its own (U+0080, U+F8F0..U+F8F3) that no other system
// has for code page 932: here they are ill-formed, as they are on Linux.
bool isSingleByte(unsigned char b)
{
    return b < 0x80 || (b >= 0xA1 && b <= 0xDF);
}

// The text of bytes, read as the Linux build reads them: each ill-formed sequence becomes one
// replacement and everything after it is read on. Asked for the whole text at once, Windows
// reads a bad byte as ・ and a lead byte followed by one that cannot trail it as ・ for both,
// so the character after a bad lead byte would be lost.
QString systemDecode(QByteArrayView bytes)
{
    QString result;
    result.reserve(bytes.size());
    const char* p = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype runStart = 0; // well-formed sequences not converted yet
    qsizetype i = 0;
    const auto flush = [&](qsizetype runEnd) {
        if (appendWellFormed(result, p + runStart, runEnd - runStart))
            return;
        // A pair Windows has no character for: the run again, one sequence at a time.
        for (qsizetype j = runStart; j < runEnd;) {
            const qsizetype length = isLeadByte(static_cast<unsigned char>(p[j])) ? 2 : 1;
            if (!appendWellFormed(result, p + j, length))
                result += QChar(kReplacement);
            j += length;
        }
    };
    while (i < size) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (isSingleByte(b)) {
            ++i;
        } else if (badSequenceLength(p + i, size - i) == 2) {
            i += 2; // a pair, well formed or one replacement
        } else {
            flush(i);
            result += QChar(kReplacement);
            runStart = ++i;
        }
    }
    flush(size);
    return result;
}

#endif

// The first character the system converter does not write as itself: one it stops at, and
// one whose bytes read back as another (glibc writes the look-alikes above this way, and
// drops the tag characters U+E0000..U+E007F without a byte; Windows writes U+0080 and
// U+F8F0..U+F8F3 as bytes that read back as replacements).
char32_t firstNotRoundTripping(const QString& wire)
{
    for (const char32_t ch : wire.toUcs4()) {
        // Not QString::fromUcs4, which takes a leading U+FEFF for a byte order mark and drops it.
        const QString one = QStringView(QChar::fromUcs4(ch)).toString();
        const auto bytes = systemEncode(one);
        if (!bytes || Cp932::decode(*bytes) != one)
            return ch;
    }
    return kReplacement; // a whole text that fails fails in one character; never claim success
}

} // namespace

namespace Cp932 {

Encoded encode(const QString& text)
{
    Encoded result;
    if (text.isEmpty())
        return result;
    const QString wire = writtenForm(text);
    const auto bytes = systemEncode(wire);
    // Only the table above may change a character: bytes that do not read back as the
    // written form are refused, whatever else the system converter chose to do.
    if (!bytes || decode(*bytes) != wire) {
        result.unwritable = firstNotRoundTripping(wire);
        return result;
    }
    result.bytes = *bytes;
    return result;
}

QString decode(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
#ifndef Q_OS_WIN
    return tableDecode(bytes);
#else
    return systemDecode(bytes);
#endif
}

std::optional<char32_t> firstUnwritable(const QString& text)
{
    return encode(text).unwritable;
}

} // namespace Cp932

QString Cp932::named(char32_t character)
{
    return QStringLiteral("「%1」(U+%2)")
        .arg(QString::fromUcs4(&character, 1))
        .arg(QString::number(uint(character), 16).toUpper().rightJustified(4, u'0'));
}
