"""The datagrams stations exchange, in code page 932."""


def cp932(text: str) -> bytes:
    return text.encode("cp932")
