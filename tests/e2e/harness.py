"""Drives the built zelko binary as a person would: in a pseudo-terminal, with a throw-away
HOME, answering prompts and checking what it prints and how it exits.

The pieces live in the zelko_e2e package beside this file, and the suites import them from
there; this module only re-exports them under the one name older suites use."""

from zelko_e2e.case import ZelkoTestCase  # noqa: F401
from zelko_e2e.home import ZelkoHome, defaults_record, now_ms  # noqa: F401
from zelko_e2e.run import ZELKO_BIN, Result, run_pipe, run_pty, spawn, wait_for  # noqa: F401
from zelko_e2e.terminal import ANSI_RED_256, ESCAPE_RE, Conversation, on_screen, plain, strip_ansi  # noqa: F401
