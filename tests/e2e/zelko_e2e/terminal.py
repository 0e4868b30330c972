"""Conversations at a coloured terminal: finding texts among escape sequences, answering prompts
and keeping what was shown."""

import re

import pexpect

ANSI_RED_256 = "\x1b[38;5;161m"

# Colour and cursor sequences a prompt or a line editor may write, plus the keypad switches.
_ESCAPE = r"\x1b\[[0-9;?]*[A-Za-z@~]|\x1b[=>]"
ESCAPE_RE = re.compile(_ESCAPE)


def strip_ansi(text):
    return ESCAPE_RE.sub("", text)


def plain(text):
    """What a person reads on the terminal: no escape sequences, one line break per line."""
    return re.sub(r"\r+\n", "\n", strip_ansi(text))


def on_screen(text):
    """A pattern that finds `text` in raw terminal output, where colour sequences may stand
    between any two characters and lines end with \\r\\n."""
    gap = "(?:%s)*" % _ESCAPE
    pieces = [r"\r*\n" if ch == "\n" else re.escape(ch) for ch in text]
    return re.compile(gap.join(pieces))


class Conversation:
    """One interactive zelko run: waits for texts on the terminal and types answers, keeping
    everything that was shown so far."""

    def __init__(self, child):
        self.child = child
        self._shown = []
        self.status = None

    @property
    def transcript(self):
        return plain("".join(self._shown))

    @property
    def raw(self):
        """Everything written to the terminal so far, escape sequences and all."""
        return "".join(self._shown)

    def expect(self, *texts):
        for text in texts:
            try:
                self.child.expect(on_screen(text))
            except (pexpect.TIMEOUT, pexpect.EOF) as error:
                pending = self.child.before if isinstance(self.child.before, str) else ""
                raise AssertionError("waited for %r (%s); the terminal showed:\n%s" % (
                    text, type(error).__name__, self.transcript + plain(pending))) from None
            self._shown.append(self.child.before + self.child.after)

    def answer(self, prompt, keys):
        """Waits for each text of `prompt` (one text or a sequence), then types keys and Enter."""
        self.expect(*([prompt] if isinstance(prompt, str) else prompt))
        self.child.send(keys + "\r")

    def send(self, keys):
        self.child.send(keys)

    def completes(self, keys, text, within=1.0):
        """Types keys (a Tab) and tells whether `text` then shows within `within` seconds."""
        self.child.send(keys)
        try:
            self.child.expect(on_screen(text), timeout=within)
        except pexpect.TIMEOUT:
            return False
        self._shown.append(self.child.before + self.child.after)
        return True

    def finish(self):
        """Waits for the end of the run; gives (status, transcript)."""
        try:
            self.child.expect(pexpect.EOF)
        except pexpect.TIMEOUT:
            raise AssertionError("the run did not end; the terminal showed:\n" +
                                 self.transcript + plain(self.child.before or "")) from None
        self._shown.append(self.child.before)
        self.child.close()
        self.status = self.child.exitstatus if self.child.exitstatus is not None else -(self.child.signalstatus or 0)
        return self.status, self.transcript
