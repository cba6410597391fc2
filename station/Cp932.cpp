#include "Cp932.h"

#include <QList>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace {

constexpr char16_t kReplacement = 0xFFFD;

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

#endif

} // namespace

namespace Cp932 {

#ifndef Q_OS_WIN

Encoded encode(const QString& text)
{
    Encoded result;
    if (text.isEmpty())
        return result;
    const QByteArray utf8 = text.toUtf8();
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
        if (errno == E2BIG) { // cannot happen by the size rule above, but never loop on it
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
            continue;
        }
        const QString rest = QString::fromUtf8(in, static_cast<qsizetype>(inLeft));
        result.unwritable = rest.isEmpty() ? char32_t(kReplacement) : rest.toUcs4().value(0);
        return result;
    }
    out.truncate(outPtr - out.data());
    result.bytes = out;
    return result;
}

QString decode(const QByteArray& bytes)
{
    QString result;
    if (bytes.isEmpty())
        return result;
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

#else // Q_OS_WIN

Encoded encode(const QString& text)
{
    Encoded result;
    if (text.isEmpty())
        return result;
    if (const auto bad = firstUnwritable(text)) {
        result.unwritable = bad;
        return result;
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int size =
        WideCharToMultiByte(932, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    result.bytes.resize(size);
    WideCharToMultiByte(932, 0, wide, int(text.size()), result.bytes.data(), size, nullptr,
                        nullptr);
    return result;
}

QString decode(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    const int size = MultiByteToWideChar(932, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    QString result(size, Qt::Uninitialized);
    MultiByteToWideChar(932, 0, bytes.constData(), int(bytes.size()),
                        reinterpret_cast<wchar_t*>(result.data()), size);
    return result;
}

#endif

std::optional<char32_t> firstUnwritable(const QString& text)
{
#ifndef Q_OS_WIN
    const Encoded whole = encode(text);
    return whole.unwritable;
#else
    // Convert one character at a time and ask Windows whether it had to substitute.
    for (const char32_t ch : text.toUcs4()) {
        const QString one = QString::fromUcs4(&ch, 1);
        BOOL usedDefault = FALSE;
        char buffer[8];
        WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS,
                            reinterpret_cast<const wchar_t*>(one.utf16()), int(one.size()), buffer,
                            sizeof buffer, nullptr, &usedDefault);
        if (usedDefault)
            return ch;
    }
    return std::nullopt;
#endif
}

} // namespace Cp932
