/*
 * Builds the Japanese texts for a network problem from the fields of its notice; nothing is stored
 * between calls. summary() gives the one-line form and details() the long one, both choosing by
 * the notice's problem. The longer explanations have helpers of their own, which share target()
 * and portHint() so that the destination and the firewall commands read the same wherever they
 * appear.
 */
#include "HealthTexts.h"

namespace {

// The destination as typed, with the address a host name stood for.
QString target(const HealthNotice& notice)
{
    if (notice.resolvedTarget.isEmpty())
        return notice.target;
    // Both strings go in through one arg() call, so a percent marker inside the typed target is
    // not replaced by the resolved address.
    return QStringLiteral("%1（%2）").arg(notice.target, notice.resolvedTarget);
}

// How to open the port on the two firewalls most Linux desktops come with.
QString portHint(const HealthNotice& notice)
{
    // The one arg() fills both places: port 5000 gives 5000/udp in each command.
    return QStringLiteral("  Ubuntu などの ufw: sudo ufw allow %1/udp\n"
                          "  Fedora などの firewalld: sudo firewall-cmd --add-port=%1/udp")
        .arg(notice.port);
}

QString noEchoDetails(const HealthNotice& notice)
{
    // Multicast is tested first, as the advice about a broadcast address doesn't apply to it. The
    // address is named only when the notice suggests one.
    QString address;
    if (notice.multicast)
        address = QStringLiteral("マルチキャストグループを使うときは、"
                                 "このネットワークがマルチキャストを通すことも確かめてください。");
    else if (notice.suggestedBroadcast.isEmpty())
        address = QStringLiteral("ブロードキャストアドレスはこのネットワークのもの"
                                 "でなければなりません。");
    else
        address = QStringLiteral("ブロードキャストアドレスはこのネットワークのもの"
                                 "でなければなりません（このネットワークでは %1）。")
                      .arg(notice.suggestedBroadcast);
    // Each single-value arg() fills the lowest marker left, so the order of the calls matters: the
    // target takes %1, the port both places of %2, and the last call puts the hint in %3 and the
    // address advice in %4.
    return QStringLiteral("自分の送ったデータが戻ってきません。このステーションは"
                          "ネットワークで送信か受信ができていないようです。\n"
                          "試した送信先: %1 のポート %2（UDP）\n"
                          "よくある原因はファイアウォールです。UDP のポート %2 を開けてください。\n"
                          "%3\n%4")
        .arg(target(notice))
        .arg(notice.port)
        .arg(portHint(notice), address);
}

QString aloneDetails(const HealthNotice& notice)
{
    // A noun phrase without a particle, because the sentence below continues right after %3.
    QString shared;
    if (notice.multicast)
        shared = QStringLiteral("同じマルチキャストグループ（%1）").arg(target(notice));
    else if (notice.suggestedBroadcast.isEmpty())
        shared = QStringLiteral("同じブロードキャストアドレス");
    else
        shared = QStringLiteral("同じブロードキャストアドレス（このネットワークでは %1）")
                     .arg(notice.suggestedBroadcast);
    return QStringLiteral("ほかのステーションが見つかりません。\n"
                          "送信先: %1 のポート %2（UDP）\n"
                          "ほかの人も%3と同じポート番号 %2 で起動しているか確かめてください。\n"
                          "ファイアウォールがポートを閉じていることもあります。開けるには:\n%4")
        .arg(target(notice))
        .arg(notice.port)
        .arg(shared, portHint(notice));
}

QString onlyThisMachineDetails(const HealthNotice& notice)
{
    QString address = QStringLiteral("ほかの人と同じブロードキャストアドレス");
    // The suggestion goes in brackets behind the noun, so the sentence still reads properly when
    // there is none.
    if (!notice.suggestedBroadcast.isEmpty())
        address += QStringLiteral("（このネットワークでは %1）").arg(notice.suggestedBroadcast);
    return QStringLiteral("ほかのステーションの送信は届いていますが、このステーションの送信は"
                          "このコンピュータの中にしか届いていません。ほかの人には"
                          "このステーションが見えていません。\n"
                          "送信先: %1 のポート %2（UDP）は、このコンピュータ自身を指しています。\n"
                          "いったん終了して起動し直し、設定の「ブロードキャスト」に%3を"
                          "入力してください。")
        .arg(target(notice))
        .arg(notice.port)
        .arg(address);
}

} // namespace

namespace HealthTexts {

QString summary(const HealthNotice& notice)
{
    // There is no default case, so a compiler that checks enum switches can point out a problem
    // added without a text. A value outside the enum ends at the empty string below.
    switch (notice.problem) {
    case HealthNotice::Problem::NoEcho:
        return QStringLiteral("自分の送信が戻ってきません（%1、ポート %2）")
            .arg(target(notice))
            .arg(notice.port);
    case HealthNotice::Problem::Alone:
        return QStringLiteral("ほかのステーションが見つかりません");
    case HealthNotice::Problem::SameName:
        return QStringLiteral("同じユーザ名のステーションがあります（%1）")
            .arg(notice.otherStation);
    case HealthNotice::Problem::OnlyThisMachine:
        return QStringLiteral("送信がこのコンピュータの中にしか届きません（%1）")
            .arg(target(notice));
    }
    return {};
}

QString details(const HealthNotice& notice)
{
    switch (notice.problem) {
    case HealthNotice::Problem::NoEcho:
        return noEchoDetails(notice);
    case HealthNotice::Problem::Alone:
        return aloneDetails(notice);
    case HealthNotice::Problem::SameName:
        // %1 is the other station and %2 the user name both share.
        return QStringLiteral("ほかのステーション（%1）も同じユーザ名「%2」を使っています。"
                              "結果の表示では二人を区別できません。"
                              "どちらかが別のユーザ名で起動し直してください。")
            .arg(notice.otherStation, notice.userName);
    case HealthNotice::Problem::OnlyThisMachine:
        return onlyThisMachineDetails(notice);
    }
    return {};
}

} // namespace HealthTexts
