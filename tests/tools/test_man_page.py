"""The manual page zelko(1) as man shows it: it renders without complaint, tells what every
--help of the built program tells (resources, commands, their options in order, the help
texts), and names every environment variable the sources read."""

import glob
import os
import re
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "..", "..", "src")
ZELKO_BIN = os.environ.get("ZELKO_BIN") or os.path.join(HERE, "..", "..", "build", "debug", "bin", "zelko")
MAN_PAGE = os.environ.get("ZELKO_MAN_PAGE") or os.path.join(os.path.dirname(os.path.dirname(ZELKO_BIN)), "man",
                                                              "zelko.1")
HELP_COLUMN = 30  # where the help texts of the command line's --help begin


def flat(text):
    return " ".join(text.split())


def rendered():
    """The page as `man` shows it, in lines wide enough never to wrap, and what groff said."""
    env = dict(os.environ, MANWIDTH="4000", LANG="C.UTF-8", MAN_KEEP_FORMATTING="")
    env.pop("MANROFFOPT", None)
    run = subprocess.run(["man", "--warnings=all", "-l", MAN_PAGE], env=env, capture_output=True, text=True,
                         timeout=60)
    return run.returncode, run.stdout, run.stderr


def sections(page):
    """The rendered page's sections by heading (a line flush left)."""
    found, current = {}, None
    for line in page.splitlines()[1:]:
        if line and not line[0].isspace():
            current = line.strip()
            found[current] = []
        elif current is not None:
            found[current].append(line)
    return {name: flat("\n".join(lines)) for name, lines in found.items()}


def help_of(*args):
    """The groups of `zelko <args> --help`: {group heading: [(name, help text)]}, names with
    their value placeholder ("--env ENV")."""
    home = tempfile.mkdtemp(prefix="zelko-man-home-")
    env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "USER": "dev", "LOGNAME": "dev",
           "LANG": "C.UTF-8", "ZELKO_DISABLE_METRICS": "true", "ZELKO_DISABLE_VERSION_CHECK": "true"}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    run = subprocess.run([ZELKO_BIN, *args, "--help"], env=env, capture_output=True, text=True, timeout=60)
    subprocess.run(["rm", "-rf", home], check=True)
    assert run.returncode == 0, run.stdout + run.stderr
    groups, group = {}, None
    for line in run.stdout.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            group = line[:-1]
            groups[group] = []
        elif group is None or not line.strip():
            if group is not None and groups[group] and line.startswith(" " * HELP_COLUMN):
                groups[group][-1][1].append("")
            continue
        elif line.startswith(" " * HELP_COLUMN):
            groups[group][-1][1].append(line.strip())
        else:
            groups[group].append((line[:HELP_COLUMN].strip(), [line[HELP_COLUMN:].strip()]))
    return {g: [(name, flat("\n".join(text))) for name, text in entries] for g, entries in groups.items()}


class ManPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.status, cls.page, cls.complaints = rendered()
        cls.sections = sections(cls.page)

    def test_renders_without_complaint(self):
        self.assertEqual(self.status, 0, self.complaints)
        self.assertEqual(self.complaints.strip(), "")
        self.assertTrue(self.page.startswith("ZELKO(1)"), self.page[:200])
        self.assertIn("zelko - provides utilities to help manage application configs and secrets",
                      self.sections["NAME"])

    def test_tells_what_every_help_tells(self):
        top = help_of()
        options, commands = self.sections["OPTIONS"], self.sections["COMMANDS"]
        command_options = self.sections["COMMAND OPTIONS"]
        flags = [(n, t) for n, t in top["Options"] if n != "-h,--help"]
        self.assertGreater(len(flags), 0)
        for name, text in flags:
            self.assertIn(flat("%s %s" % (name, text)), options)
            self.assertIn("[%s]" % name, self.sections["SYNOPSIS"])

        resources = top["resources"]
        self.assertIn("completion", [r for r, _ in resources])
        for resource, text in resources:
            self.assertIn(flat("%s %s" % (resource, text)), commands, resource)
            listed = help_of(resource)["%s commands" % resource]
            self.assertGreater(len(listed), 0, resource)
            for command, command_text in listed:
                with self.subTest(resource=resource, command=command):
                    usage = help_of(resource, command)
                    taken = [n for n, _ in usage["Options"] if n != "-h,--help"]
                    title = "zelko %s" % resource + ("" if command == resource else " " + command)
                    line = " ".join([title] + ["[%s]" % n for n in taken])
                    for positional, _ in usage.get("Positionals", []):
                        # The program of exec after --, or the words a form for scripts takes
                        # ("NAMES NAME... ..." in --help is "NAME..." in the manual).
                        if positional.startswith("program"):
                            line += " -- program [args ...]"
                        else:
                            line += " " + positional.split(" ", 1)[1].rsplit(" ...", 1)[0]
                    self.assertIn(line + " " + command_text, commands)
                    for name, option_text in usage["Options"]:
                        if name != "-h,--help":
                            self.assertIn(flat("%s %s" % (name, option_text)), command_options)

    def test_names_every_variable_the_sources_read(self):
        read = set()
        for path in glob.glob(os.path.join(SOURCES, "**", "*.[ch]pp"), recursive=True):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            read.update(re.findall(r'"(ZELKO_[A-Z0-9_]+|OVERRIDE_KEYRING|AWS_ENDPOINT_URL)"', text))
            read.update(re.findall(r'getenv\("([A-Z0-9_]+)"\)', text))
        # Names of build settings that happen to match, not variables.
        read -= {"ZELKO_GITHUB", "ZELKO_SANDBOX_API_BASE_URL", "ZELKO_SANDBOX_DEV_ACCOUNT_ID"}
        read -= {"HOME", "USERPROFILE", "PATH", "TERM"}
        self.assertIn("ZELKO_RELEASES_BASE_URL", read)
        named = set(re.findall(r"[A-Z][A-Z0-9_]+", self.sections["ENVIRONMENT"]))
        self.assertEqual(sorted(read - named), [])

    def test_lists_the_files_under_the_home_folder(self):
        for path in ("~/.zelko/errors/", "~/.zelko/installations/<version>/", "~/.zelko/zelko.zip",
                     "~/.aws/credentials"):
            self.assertIn(path, self.sections["FILES"])


if __name__ == "__main__":
    unittest.main()
