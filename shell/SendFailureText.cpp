/*
 * Turns a SendFailure into the Japanese text the user sees, chosen by its reason; each reason
 * reads only its own fields of the failure.
 */
#include "SendFailureText.h"

#include "Cp932.h"
#include "Protocol.h"

namespace SendFailureText {

QString describe(const SendFailure& failure)
{
    switch (failure.reason) {
    case SendFailure::Reason::Unwritable:
        return unwritable(failure.character);
    case SendFailure::Reason::TooLong:
        return QStringLiteral("送信するデータが大きすぎます（%1 バイト、上限 %2 バイト）。")
            .arg(failure.bytes)
            .arg(Protocol::kMaxDatagramBytes);
    case SendFailure::Reason::NotSent:
        // NotSent leaves the switch for the general text below, which carries the host, port and
        // system reason.
        break;
    }
    return QStringLiteral("%1 のポート %2 へ送信できませんでした。"
                          "ネットワークの接続を確かめてください。\n%3")
        .arg(failure.host)
        .arg(failure.port)
        .arg(failure.systemReason);
}

QString unwritable(char32_t character)
{
    return QStringLiteral("送信できない文字が含まれています。%1").arg(Cp932::named(character));
}

} // namespace SendFailureText
