// What the user reads of a network problem: the line under the program's name and the
// whole explanation, with the station's facts in their places.
#include "HealthTexts.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds a notice with the port fixed at 5150, the number written out in the expected texts below,
// so the two change together. otherStation and userName keep their defaults; a row that needs them
// sets them on the result.
HealthNotice facts(HealthNotice::Problem problem, const QString& target,
                   const QString& suggestedBroadcast, bool multicast = false,
                   const QString& resolvedTarget = {})
{
    HealthNotice notice;
    notice.problem = problem;
    notice.target = target;
    notice.resolvedTarget = resolvedTarget;
    notice.port = 5150;
    notice.multicast = multicast;
    notice.suggestedBroadcast = suggestedBroadcast;
    return notice;
}

// Ends without a line break: noEcho() adds one before its last sentence, while alone() ends right
// here.
const QString kFirewalls = u"  Ubuntu などの ufw: sudo ufw allow 5150/udp\n"
                           "  Fedora などの firewalld: sudo firewall-cmd --add-port=5150/udp"_s;

// target is the destination as the user reads it, so a resolved name comes in with its address
// already in parentheses. address is the closing advice, the only other part that differs between
// the rows.
QString noEcho(const QString& target, const QString& address)
{
    return u"自分の送ったデータが戻ってきません。このステーションはネットワークで送信か受信ができて"
           u"いないようです。\n"
           "試した送信先: "_s +
           target +
           u" のポート 5150（UDP）\n"
           "よくある原因はファイアウォールです。UDP のポート 5150 を開けてください。\n"_s +
           kFirewalls + u'\n' + address;
}

// shared lands in mid-sentence, between "ほかの人も" and "と同じポート番号", so it must be a noun phrase
// without a full stop.
QString alone(const QString& target, const QString& shared)
{
    return u"ほかのステーションが見つかりません。\n送信先: "_s + target +
           u" のポート 5150（UDP）\nほかの人も"_s + shared +
           u"と同じポート番号 5150 で起動しているか確かめてください。\n"
           "ファイアウォールがポートを閉じていることもあります。開けるには:\n"_s +
           kFirewalls;
}

} // namespace

class TestHealthTexts : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds this by the _data suffix and then runs summaryAndDetails() once for each row
    // added here.
    void summaryAndDetails_data();
    void summaryAndDetails();
};

void TestHealthTexts::summaryAndDetails_data()
{
    using Problem = HealthNotice::Problem;
    // Each row streams its values in this column order, and QFETCH looks them up by these names.
    QTest::addColumn<HealthNotice>("notice");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("details");

    const QString net = u"10.9.9.255"_s;
    const QString group = u"239.255.42.99"_s;
    const QString all = u"255.255.255.255"_s;

    QTest::newRow("no echo: the network's broadcast address beside the advice")
        << facts(Problem::NoEcho, net, net)
        << u"自分の送信が戻ってきません（10.9.9.255、ポート 5150）"_s
        << noEcho(net, u"ブロードキャストアドレスはこのネットワークのものでなければなりません"
                       "（このネットワークでは 10.9.9.255）。"_s);
    // With no suggested address the whole parenthesis drops out and the full stop follows
    // directly, with no empty brackets left behind.
    QTest::newRow("no echo on a network without a broadcast address")
        << facts(Problem::NoEcho, all, {})
        << u"自分の送信が戻ってきません（255.255.255.255、ポート 5150）"_s
        << noEcho(all, u"ブロードキャストアドレスはこのネットワークのものでなければなりません。"_s);
    QTest::newRow("no echo from a multicast group")
        << facts(Problem::NoEcho, group, net, true)
        << u"自分の送信が戻ってきません（239.255.42.99、ポート 5150）"_s
        << noEcho(group, u"マルチキャストグループを使うときは、"
                         "このネットワークがマルチキャストを通すことも確かめてください。"_s);
    // The typed name stays first and the address follows it in parentheses, which in the summary
    // nest inside the outer pair.
    QTest::newRow("no echo: a host name with the address it stood for")
        << facts(Problem::NoEcho, u"lan-bcast"_s, net, false, net)
        << u"自分の送信が戻ってきません（lan-bcast（10.9.9.255）、ポート 5150）"_s
        << noEcho(u"lan-bcast（10.9.9.255）"_s,
                  u"ブロードキャストアドレスはこのネットワークのものでなければなりません"
                  "（このネットワークでは 10.9.9.255）。"_s);

    QTest::newRow("alone: the network's broadcast address to share")
        << facts(Problem::Alone, net, net) << u"ほかのステーションが見つかりません"_s
        << alone(net, u"同じブロードキャストアドレス（このネットワークでは 10.9.9.255）"_s);
    QTest::newRow("alone on a network without a broadcast address")
        << facts(Problem::Alone, all, {}) << u"ほかのステーションが見つかりません"_s
        << alone(all, u"同じブロードキャストアドレス"_s);
    // Here too the suggested broadcast address is set but not expected; the address to share is
    // the target itself.
    QTest::newRow("alone in a multicast group: the group to share")
        << facts(Problem::Alone, group, net, true) << u"ほかのステーションが見つかりません"_s
        << alone(group, u"同じマルチキャストグループ（239.255.42.99）"_s);

    // %1 is the destination as shown and %2 the phrase for what to enter. The two-argument arg()
    // fills both in one pass, so a % in the first value would not be taken for a place marker.
    const QString oneWay =
        u"ほかのステーションの送信は届いていますが、このステーションの送信はこのコンピュータの"
        "中にしか届いていません。ほかの人にはこのステーションが見えていません。\n"
        "送信先: %1 のポート 5150（UDP）は、このコンピュータ自身を指しています。\n"
        "いったん終了して起動し直し、設定の「ブロードキャスト」に%2を入力してください。"_s;
    // Unlike the no-echo summary, this one names the address without the port.
    QTest::newRow("only this machine: the own address, and the network's broadcast address")
        << facts(Problem::OnlyThisMachine, u"10.9.9.1"_s, net)
        << u"送信がこのコンピュータの中にしか届きません（10.9.9.1）"_s
        << oneWay.arg(
               u"10.9.9.1"_s,
               u"ほかの人と同じブロードキャストアドレス（このネットワークでは 10.9.9.255）"_s);
    QTest::newRow("only this machine: a name for loopback, with its address")
        << facts(Problem::OnlyThisMachine, u"localhost"_s, net, false, u"127.0.0.1"_s)
        << u"送信がこのコンピュータの中にしか届きません（localhost（127.0.0.1））"_s
        << oneWay.arg(
               u"localhost（127.0.0.1）"_s,
               u"ほかの人と同じブロードキャストアドレス（このネットワークでは 10.9.9.255）"_s);
    QTest::newRow("only this machine, on a network without a broadcast address")
        << facts(Problem::OnlyThisMachine, u"0.0.0.0"_s, {})
        << u"送信がこのコンピュータの中にしか届きません（0.0.0.0）"_s
        << oneWay.arg(u"0.0.0.0"_s, u"ほかの人と同じブロードキャストアドレス"_s);

    // Target, port and suggestion are filled in but expected in neither text. The other station's
    // address belongs in both, the user name only in the details.
    HealthNotice sameName = facts(Problem::SameName, net, net);
    sameName.otherStation = u"10.9.9.2"_s;
    sameName.userName = u"太郎"_s;
    QTest::newRow("same name: the other station and the name")
        << sameName << u"同じユーザ名のステーションがあります（10.9.9.2）"_s
        << u"ほかのステーション（10.9.9.2）も同じユーザ名「太郎」を使っています。"
           "結果の表示では二人を区別できません。どちらかが別のユーザ名で起動し直してください。"_s;
}

void TestHealthTexts::summaryAndDetails()
{
    QFETCH(HealthNotice, notice);
    QFETCH(QString, summary);
    QFETCH(QString, details);
    // Whole strings are compared, line breaks and full-width punctuation included. A mismatch here
    // returns at once, so the details of that row go uncompared.
    QCOMPARE(HealthTexts::summary(notice), summary);
    QCOMPARE(HealthTexts::details(notice), details);
}

// Runs on a QCoreApplication, so the texts can be tested without a display.
QTEST_GUILESS_MAIN(TestHealthTexts)
#include "tst_healthtexts.moc"
