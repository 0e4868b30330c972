"""The end-to-end suites' own modules: a throw-away HOME (home), running the built program
(run), the base class of the suites (case) and conversations at a coloured terminal
(terminal)."""
