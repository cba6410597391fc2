"""The datagrams stations exchange, as the tests send and expect them: written from the
protocol's own description, not taken from the program, which the tests judge from outside.

Every datagram is one text in code page 932: a four-character tag, which alone decides the
kind, then its payload. A trivia carries the text as typed; a count, the user's name, ":"
and the count in decimal; a message, one line for the message log; a poll, nothing."""

TRIVIA = b"[TR]"
COUNT = b"[HE]"
MESSAGE = b"[MS]"
POLL = b"[US]"
# The two lines a station sends to the message log, each after its user's name: the one that
# goes out right after a trivia it shares, and its thanks when its count reaches 20.
SHARED = "様より新しいトリビアを頂戴しました。"
THANKS = "様、満へぇ～ありがとうございます。"


def cp932(text: str) -> bytes:
    return text.encode("cp932")


def payload(piece) -> bytes:
    """A piece of a datagram: text in code page 932, bytes as they are (a test's own bytes,
    malformed ones among them)."""
    return piece if isinstance(piece, bytes) else cp932(piece)


def trivia(text) -> bytes:
    return TRIVIA + payload(text)


def count_of(user) -> bytes:
    """What every count datagram of this user starts with, whatever the count."""
    return COUNT + payload(user) + b":"


def count(user, value) -> bytes:
    return count_of(user) + str(value).encode()


def message(line) -> bytes:
    return MESSAGE + payload(line)


def shared(user) -> bytes:
    """The message that follows the trivia a user shares."""
    return message(payload(user) + cp932(SHARED))


def thanks(user) -> bytes:
    """The message a user's station sends when its count reaches 20, before the count."""
    return message(payload(user) + cp932(THANKS))
