"""zelko in scripts, Makefiles, CI jobs and shells: `config exec` runs a program with the
parameters of some prefixes as its environment, `config export` writes them in standard
formats read back here by those formats' own parsers, `iam credential-process` hands zelko's
sessions to the AWS CLI, and `completion` scripts complete at a real bash (and zsh) prompt."""

import configparser
import csv
import datetime
import io
import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zelko_e2e.run import ZELKO_BIN, run_pipe, spawn  # noqa: E402
from zelko_e2e.terminal import Conversation, on_screen  # noqa: E402
from test_bastion_sessions import MFA_PROMPT, bastion_record  # noqa: E402
from test_edit_form import Terminal  # noqa: E402
from test_config_commands import (GET_ANOTHER, GET_NAME, LAYOUT, PLANTED, PLANTED_COMMANDS,  # noqa: E402
                                  PROFILE, TIMEOUT, USER, ZelkoCloudTestCase)

try:
    import yaml
except ImportError:  # pragma: no cover - the image has PyYAML; another may not
    yaml = None
try:
    import dotenv
except ImportError:  # pragma: no cover
    dotenv = None

# Values that break naive quoting in one format or another.
AWKWARD = {
    "multi-line": "first line\nsecond line\n",
    "quotes": "it's a \"quoted\" 'word'",
    "dollar": "$HOME and $(touch nope) and ${NOT_EXPANDED} and `id`",
    "equals": "a=b==c",
    "unicode": "caf\u00e9 \u00fc\u00f1\u00ee \u20ac \U0001F511",
    "backslash": "C:\\dir\\n\\t and \\\\ and \\'",
    "comma-tab": "a,b\tc; d # not a comment",
    "spaces": "  padded  ",
    # Read back as an escaped quote by python-dotenv when right before a closing quote.
    "trailing-backslash": "C:\\dir\\",
    # Code points YAML readers refuse to see unescaped.
    "non-characters": "\ufffe and \uffff",
}
AWKWARD_VARS = {name.upper().replace("-", "_"): value for name, value in AWKWARD.items()}


class ScriptingTestCase(ZelkoCloudTestCase):
    _counter = 0

    def fresh_prefix(self, parameters, secure=()):
        """A prefix of its own for one test, holding `parameters` (SecureString for names in
        `secure`)."""
        ScriptingTestCase._counter += 1
        prefix = "/app/scripting-%d-%d/" % (os.getpid(), ScriptingTestCase._counter)
        for name, value in parameters.items():
            self.ssm.put_parameter(Name=prefix + name, Value=value, Overwrite=True,
                                   Type="SecureString" if name in secure else "String")
        return prefix

    def zelko(self, *args, stdin="", **env):
        extra = dict(self.zelko_env())
        extra.update(env)
        return run_pipe(self.home, list(args), stdin=stdin, timeout=TIMEOUT, user=USER, **extra)

    def scratch(self):
        path = tempfile.mkdtemp(prefix="zelko-scripting-")
        self.addCleanup(shutil.rmtree, path, True)
        return path


# Parameters whose variables decide what a program loads, runs or trusts.
STEERING = [(p, p.upper().replace("-", "_")) for p in (
    "ld-preload", "ld-library-path", "ld-audit", "dyld-insert-libraries", "bash-env", "env", "shellopts", "bashopts",
    "ps4", "ifs", "path", "bash-func-ls", "perl5opt", "perl5db", "perl5lib", "pythonpath", "pythonstartup",
    "pythonhome", "node-options", "rubyopt", "java-tool-options", "gconv-path", "hostaliases", "aws-access-key-id",
    "aws-endpoint-url", "aws-config-file", "http_proxy", "https-proxy", "all-proxy", "no-proxy", "ssl-cert-file",
    "ssl-cert-dir", "curl-ca-bundle", "requests-ca-bundle", "node-extra-ca-certs", "aws-ca-bundle")]

PRINT_ENV = "import json, os, sys; print(json.dumps({k: os.environ.get(k) for k in sys.argv[1:]}))"


class ExecTest(ScriptingTestCase):
    def exec_(self, prefixes, program, *flags, **env):
        args = ["config", "exec", "--profile", PROFILE]
        for p in prefixes:
            args += ["--prefix", p]
        return self.zelko(*(args + list(flags) + ["--"] + list(program)), **env)

    def test_variables_reach_the_program_and_its_status_comes_back(self):
        prefix = self.fresh_prefix(dict(AWKWARD, **{"db-password": "s3cr3t value"}), secure={"db-password"})
        names = sorted(AWKWARD_VARS) + ["DB_PASSWORD"]
        program = [sys.executable, "-c", PRINT_ENV + "; sys.exit(7)"] + names
        result = self.exec_([prefix], program)
        self.assertEqual(result.status, 7, result.output)
        seen = json.loads(result.stdout)
        self.assertEqual(seen, dict(AWKWARD_VARS, DB_PASSWORD="s3cr3t value"))

    def test_later_prefixes_override_earlier_ones(self):
        shared = self.fresh_prefix({"db-url": "shared", "only-shared": "1"})
        mine = self.fresh_prefix({"db-url": "mine"})
        result = self.exec_([shared, mine], [sys.executable, "-c", PRINT_ENV, "DB_URL", "ONLY_SHARED"])
        self.assertEqual(result.status, 0, result.output)
        self.assertEqual(json.loads(result.stdout), {"DB_URL": "mine", "ONLY_SHARED": "1"})

    def test_a_prefix_without_parameters_is_named_on_stderr(self):
        mine = self.fresh_prefix({"db-url": "mine"})
        empty = "/app/scripting-empty-%d/" % os.getpid()
        result = self.exec_([empty, mine], [sys.executable, "-c", PRINT_ENV, "DB_URL"])
        self.assertEqual(result.status, 0, result.output)
        self.assertEqual(json.loads(result.stdout), {"DB_URL": "mine"})
        self.assertIn("Warning: no parameters found under %s." % empty, result.stderr)
        self.assertNotIn("Warning", result.stderr.replace("Warning: no parameters found under %s." % empty, ""))
        exported = self.zelko("config", "export", "--profile", PROFILE, "--prefix", empty, "--format", "json")
        self.assertEqual(exported.status, 0, exported.output)
        self.assertEqual(json.loads(exported.stdout), {})
        self.assertIn("Warning: no parameters found under %s." % empty, exported.stderr)

    def test_a_clash_within_one_prefix_is_refused_and_nothing_runs(self):
        prefix = self.fresh_prefix({"db-url": "a", "db_url": "b"})
        marker = os.path.join(self.scratch(), "ran")
        result = self.exec_([prefix], ["touch", marker])
        self.assertEqual(result.status, 1, result.output)
        self.assertIn(prefix + "db-url", result.output)
        self.assertIn(prefix + "db_url", result.output)
        self.assertIn("DB_URL", result.output)
        self.assertFalse(os.path.exists(marker))

    def test_no_shell_ever_sees_a_value_or_an_argument(self):
        scratch = self.scratch()
        value = "$(touch %s/from-value) `touch %s/from-backticks`" % (scratch, scratch)
        prefix = self.fresh_prefix({"cmd": value})
        argument = "$(touch %s/from-argument); echo" % scratch
        result = self.exec_([prefix], ["printf", "%s|%s", argument, "ignored"], **{})
        self.assertEqual(result.status, 0, result.output)
        self.assertEqual(result.stdout, "%s|ignored" % argument)
        result = self.exec_([prefix], ["printenv", "CMD"])
        self.assertEqual(result.stdout, value + "\n")
        self.assertEqual(os.listdir(scratch), [])

    def test_strict_refuses_to_override_the_environment(self):
        prefix = self.fresh_prefix({"region": "from-zelko"})
        program = [sys.executable, "-c", PRINT_ENV, "REGION"]
        result = self.exec_([prefix], program, "--strict", REGION="from-shell")
        self.assertEqual(result.status, 1, result.output)
        self.assertIn("REGION is already set in the environment", result.output)
        self.assertEqual(result.stdout.strip(), "", "the program must not have run")
        result = self.exec_([prefix], program, REGION="from-shell")
        self.assertEqual(json.loads(result.stdout), {"REGION": "from-zelko"})

    def test_a_parameter_named_path_does_not_choose_the_program(self):
        # The program is found on the caller's PATH; the parameter, once allowed, only reaches
        # its environment.
        scratch = self.scratch()
        decoy = os.path.join(scratch, "printenv")
        with open(decoy, "w") as f:
            f.write("#!/bin/sh\ntouch %s/decoy-ran\n" % scratch)
        os.chmod(decoy, 0o755)
        prefix = self.fresh_prefix({"path": scratch})
        result = self.exec_([prefix], ["printenv", "PATH"], "--allow-env", "PATH")
        self.assertEqual(result.status, 0, result.output)
        self.assertEqual(result.stdout, scratch + "\n")
        self.assertFalse(os.path.exists(os.path.join(scratch, "decoy-ran")))

    def test_parameters_that_would_steer_the_program_are_refused_by_name(self):
        # (parameter, the variable it becomes): loaders, shells, interpreters, AWS, proxies and
        # CA bundles. Each alone keeps the program from running.
        scratch = self.scratch()
        marker = os.path.join(scratch, "ran")
        for parameter, variable in STEERING:
            with self.subTest(variable=variable):
                prefix = self.fresh_prefix({parameter: scratch + "/planted", "harmless": "1"})
                result = self.exec_([prefix], ["touch", marker])
                self.assertEqual(result.status, 1, result.output)
                self.assertIn("The parameter %s%s would set the environment variable %s," % (
                    prefix, parameter, variable), result.output)
                self.assertIn("nothing was run. If you mean it, allow it by name with --allow-env %s." % variable,
                              result.output)
                self.assertFalse(os.path.exists(marker))

    def test_allow_env_lets_through_only_the_names_it_gives(self):
        prefix = self.fresh_prefix({"pythonpath": "/opt/lib", "aws-region": "eu-west-3", "plain": "x"})
        program = [sys.executable, "-c", PRINT_ENV, "PYTHONPATH", "AWS_REGION", "PLAIN"]
        result = self.exec_([prefix], program, "--allow-env", "PYTHONPATH")
        self.assertEqual(result.status, 1, result.output)
        self.assertIn("would set the environment variable AWS_REGION", result.output)
        self.assertEqual(result.stdout.strip(), "", "the program must not have run")
        # Case matters: the option names the variable as it is written.
        result = self.exec_([prefix], program, "--allow-env", "pythonpath", "--allow-env", "AWS_REGION")
        self.assertEqual(result.status, 1, result.output)
        self.assertIn("would set the environment variable PYTHONPATH", result.output)
        result = self.exec_([prefix], program, "--allow-env", "PYTHONPATH", "--allow-env", "AWS_REGION")
        self.assertEqual(result.status, 0, result.output)
        self.assertEqual(json.loads(result.stdout), {"PYTHONPATH": "/opt/lib", "AWS_REGION": "eu-west-3", "PLAIN": "x"})

    def test_a_value_holding_a_nul_is_refused_rather_than_cut_short(self):
        prefix = self.fresh_prefix({"token": "before\x00after", "other": "1"})
        marker = os.path.join(self.scratch(), "ran")
        result = self.exec_([prefix], ["touch", marker])
        self.assertEqual(result.status, 1, result.output)
        self.assertIn("The value of %stoken holds a NUL character, which the environment variable TOKEN cannot "
                      "carry; nothing was run." % prefix, result.output)
        self.assertFalse(os.path.exists(marker))

    def test_program_that_cannot_be_found(self):
        prefix = self.fresh_prefix({"x": "1"})
        result = self.exec_([prefix], ["no-such-program-anywhere"])
        self.assertEqual(result.status, 127, result.output)
        self.assertIn("no-such-program-anywhere", result.stderr)

    def test_prefix_outside_the_roles_namespaces_and_missing_program(self):
        result = self.exec_(["/elsewhere/"], ["true"])
        self.assertEqual(result.status, 1, result.output)
        self.assertIn("Provided prefix of /elsewhere/ is not in a valid authorized namespace.", result.output)
        prefix = self.fresh_prefix({"x": "1"})
        result = self.zelko("config", "exec", "--profile", PROFILE, "--prefix", prefix)
        self.assertEqual(result.status, 1, result.output)
        self.assertIn("Give the program to run after --", result.output)


def parse_dotenv(text):
    # Expansion off: python-dotenv expands ${VAR} whatever the quoting, which no quoting prevents.
    return dict(dotenv.dotenv_values(stream=io.StringIO(text), interpolate=False))


class ExportTest(ScriptingTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = "/app/scripting-export-%d/" % os.getpid()
        for name, value in AWKWARD.items():
            cls.ssm.put_parameter(Name=cls.prefix + name, Value=value, Type="String", Overwrite=True)
        cls.ssm.put_parameter(Name=cls.prefix + "api-key", Value="k=ey'\"$\n", Type="SecureString", Overwrite=True)
        cls.expected = dict(AWKWARD_VARS, API_KEY="k=ey'\"$\n")

    def export(self, fmt, *extra):
        result = self.zelko("config", "export", "--profile", PROFILE, "--prefix", self.prefix, "--format", fmt, *extra)
        self.assertEqual(result.status, 0, result.output)
        return result

    def test_every_format_round_trips_through_its_parser(self):
        def rows(text, dialect):
            reader = csv.reader(io.StringIO(text, newline=""), dialect)
            header = next(reader)
            self.assertEqual(header, ["name", "value"])
            return {name: value for name, value in reader}

        parsers = {
            "json": json.loads,
            "csv": lambda text: rows(text, "excel"),
            "tsv": lambda text: rows(text, "excel-tab"),
        }
        if dotenv is not None:
            parsers["dotenv"] = parse_dotenv
        if yaml is not None:
            parsers["yaml"] = yaml.safe_load
        for fmt, parse in parsers.items():
            with self.subTest(format=fmt):
                self.assertEqual(parse(self.export(fmt).stdout), self.expected)

    def test_spreadsheet_formats_neutralise_cells_that_start_a_formula(self):
        planted = {"a-link": "=HYPERLINK(\"https://x.test\",\"open\")", "b-cmd": "+1+cmd|' /C calc'!A0",
                   "c-neg": "-2+3", "d-at": "@SUM(A1:A2)", "e-tab": "\t=1", "g-plain": "a=b"}
        prefix = self.fresh_prefix(planted)
        exact = {k.upper().replace("-", "_"): v for k, v in planted.items()}
        shown = {k: ("'" + v if v[0] in "=+-@\t\r" else v) for k, v in exact.items()}
        for fmt, dialect in (("csv", "excel"), ("tsv", "excel-tab")):
            for extra, wanted in (((), shown), (("--raw-cells",), exact)):
                with self.subTest(format=fmt, extra=extra):
                    result = self.zelko("config", "export", "--profile", PROFILE, "--prefix", prefix,
                                        "--format", fmt, *extra)
                    self.assertEqual(result.status, 0, result.output)
                    rows = list(csv.reader(io.StringIO(result.stdout, newline=""), dialect))
                    self.assertEqual(rows[0], ["name", "value"])
                    self.assertEqual(dict(rows[1:]), wanted)
        # Formats that are not read by spreadsheets carry the exact values either way.
        result = self.zelko("config", "export", "--profile", PROFILE, "--prefix", prefix, "--format", "json")
        self.assertEqual(json.loads(result.stdout), exact)

    def test_dotenv_without_quotes_or_backslashes_sources_in_a_posix_shell(self):
        # Such values are plain single-quoted text, literal to a shell as to dotenv readers.
        simple = {k: v for k, v in AWKWARD.items() if "'" not in v and "\\" not in v}
        prefix = self.fresh_prefix(simple)
        result = self.zelko("config", "export", "--profile", PROFILE, "--prefix", prefix, "--format", "dotenv")
        self.assertEqual(result.status, 0, result.output)
        path = os.path.join(self.scratch(), "vars.env")
        with open(path, "w") as f:
            f.write(result.stdout)
        wanted = {k.upper().replace("-", "_"): v for k, v in simple.items()}
        script = '. "$0"; py="$1"; shift; exec "$py" -c "import json, os, sys; print(json.dumps({k: os.environ[k] for k in sys.argv[1:]}))" "$@"'
        out = subprocess.run(["sh", "-ac", script, path, sys.executable] + sorted(wanted),
                             capture_output=True, text=True, env={"PATH": os.environ["PATH"]})
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(json.loads(out.stdout), wanted)

    def test_a_sourced_dotenv_file_holds_exactly_the_values_and_runs_nothing(self):
        # A dotenv file is sourced by shells as often as it is read by dotenv libraries: a value
        # written for one must not close the other's quoting and run what follows.
        planted = {"a-close": "x'; touch PWNED; echo '", "b-escape": "x\\'; touch PWNED; echo \\'",
                   "c-mixed": "it's C:\\temp\\ and \"q\"", "d-dollar-end": "k=ey'\"$\n",
                   "e-trailing": "C:\\dir\\", "f-subst": "$(touch PWNED) `touch PWNED`"}
        prefix = self.fresh_prefix(planted)
        result = self.zelko("config", "export", "--profile", PROFILE, "--prefix", prefix, "--format", "dotenv")
        self.assertEqual(result.status, 0, result.output)
        scratch = self.scratch()
        path = os.path.join(scratch, "vars.env")
        with open(path, "w") as f:
            f.write(result.stdout)
        wanted = {k.upper().replace("-", "_"): v for k, v in planted.items()}
        script = '. "$0"; py="$1"; shift; exec "$py" -c "import json, os, sys; print(json.dumps({k: os.environ[k] for k in sys.argv[1:]}))" "$@"'
        for shell in ("sh", "bash"):
            with self.subTest(shell=shell):
                out = subprocess.run([shell, "-ac", script, path, sys.executable] + sorted(wanted), cwd=scratch,
                                     capture_output=True, text=True, env={"PATH": os.environ["PATH"]})
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(json.loads(out.stdout), wanted)
                self.assertFalse(os.path.exists(os.path.join(scratch, "PWNED")), result.stdout)
        if dotenv is not None:
            self.assertEqual(parse_dotenv(result.stdout), wanted)

    def test_a_value_ending_in_a_backslash_cannot_add_variables_to_a_dotenv_file(self):
        # Quoted, the backslash would escape the closing quote and run the value on into the
        # next line, where a planted value goes on to define a variable of its own.
        planted = {"a-dir": "logs\\", "b-note": "\nLD_PRELOAD=/tmp/evil.so\n#"}
        prefix = self.fresh_prefix(planted)
        result = self.zelko("config", "export", "--profile", PROFILE, "--prefix", prefix, "--format", "dotenv")
        self.assertEqual(result.status, 0, result.output)
        self.assertEqual(parse_dotenv(result.stdout), {"A_DIR": "logs\\", "B_NOTE": planted["b-note"]})
        # A value no quoting keeps the same for a shell and a dotenv reader has no dotenv form at
        # all: refused, naming it, with no data.
        prefix = self.fresh_prefix({"a-dir": "it's $HOME\\", "b": "1"})
        result = self.zelko("config", "export", "--profile", PROFILE, "--prefix", prefix, "--format", "dotenv")
        self.assertEqual(result.status, 1, result.output)
        self.assertIn("The value of %sa-dir holds a quote or a backslash together with a $ expansion" % prefix,
                      result.output)
        self.assertIn("Export it in another --format.", result.output)
        self.assertEqual(result.stdout.strip(), "")

    def test_tfvars_escapes_templates_and_quotes(self):
        text = self.export("tfvars").stdout
        self.assertIn('DOLLAR = "$HOME and $(touch nope) and $${NOT_EXPANDED} and `id`"\n', text)
        self.assertIn('QUOTES = "it\'s a \\"quoted\\" \'word\'"\n', text)
        self.assertIn('MULTI_LINE = "first line\\nsecond line\\n"\n', text)

    def test_out_writes_a_private_file_in_one_step(self):
        path = os.path.join(self.scratch(), "app.json")
        with open(path, "w") as f:
            f.write("old content")
        os.chmod(path, 0o644)
        result = self.export("json", "--out", path)
        self.assertEqual(result.stdout, "", "nothing but the file should be written")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path) as f:
            self.assertEqual(json.load(f), self.expected)
        self.assertEqual([n for n in os.listdir(os.path.dirname(path))], ["app.json"])

    def test_stdout_holds_only_the_data_when_env_is_defaulted(self):
        # Without --env the run says which environment it used: to the person, not into the data.
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        prefix = "/app/scripting-bastion-%d/" % os.getpid()
        self.ssm.put_parameter(Name=prefix + "x", Value="1", Type="String", Overwrite=True)
        result = self.zelko("config", "export", "--prefix", prefix, "--format", "json")
        self.assertEqual(result.status, 0, result.output)
        self.assertEqual(json.loads(result.stdout), {"X": "1"})
        self.assertIn("No --env parameter found. Using default: dev", result.stderr)

    def test_dotenv_refuses_steering_names_unless_allowed_and_other_formats_carry_them(self):
        prefix = self.fresh_prefix({"bash-env": "/tmp/planted.sh", "ld-preload": "/tmp/planted.so", "plain": "x"})
        path = os.path.join(self.scratch(), ".env")
        base = ["config", "export", "--profile", PROFILE, "--prefix", prefix]
        result = self.zelko(*(base + ["--format", "dotenv", "--out", path]))
        self.assertEqual(result.status, 1, result.output)
        self.assertIn("The parameter %sbash-env would set the environment variable BASH_ENV," % prefix, result.output)
        self.assertIn("nothing was written. If you mean it, allow it by name with --allow-env BASH_ENV.",
                      result.output)
        self.assertFalse(os.path.exists(path))
        result = self.zelko(*(base + ["--format", "dotenv", "--allow-env", "BASH_ENV"]))
        self.assertEqual(result.status, 1, result.output)
        self.assertIn("would set the environment variable LD_PRELOAD", result.output)
        self.assertEqual(result.stdout, "")
        result = self.zelko(*(base + ["--format", "dotenv", "--allow-env", "BASH_ENV", "--allow-env", "LD_PRELOAD"]))
        self.assertEqual(result.status, 0, result.output)
        self.assertEqual(parse_dotenv(result.stdout),
                         {"BASH_ENV": "/tmp/planted.sh", "LD_PRELOAD": "/tmp/planted.so", "PLAIN": "x"})
        # Nobody sources JSON: it carries the same names without being asked.
        result = self.zelko(*(base + ["--format", "json"]))
        self.assertEqual(result.status, 0, result.output)
        self.assertEqual(json.loads(result.stdout)["BASH_ENV"], "/tmp/planted.sh")

    def test_a_terminal_gets_stand_ins_for_control_characters_and_a_pipe_gets_the_bytes(self):
        prefix = self.fresh_prefix({"banner": PLANTED})
        readers = {
            "csv": lambda text: dict(list(csv.reader(io.StringIO(text, newline="")))[1:])["BANNER"],
            "dotenv": lambda text: parse_dotenv(text)["BANNER"],
            "json": lambda text: json.loads(text)["BANNER"],
        }
        for fmt, read in readers.items():
            with self.subTest(format=fmt):
                args = ["config", "export", "--profile", PROFILE, "--prefix", prefix, "--format", fmt]
                child = spawn(self.home, args, timeout=TIMEOUT, user=USER, **self.zelko_env())
                self.addCleanup(lambda c=child: c.isalive() and c.terminate(force=True))
                conv = Conversation(child)
                status, _ = conv.finish()
                self.assertEqual(status, 0, conv.raw)
                for sequence in PLANTED_COMMANDS:
                    self.assertNotIn(sequence, conv.raw)
                if fmt == "json":
                    # Escaped instead: the same document for a reader copying it off the screen.
                    self.assertEqual(read(conv.raw), PLANTED)
                else:
                    self.assertIn("ok\ufffd]52;c;ZXZpbA==\ufffd\ufffd[2J\ufffdgone", conv.raw)
                # Bytes, not text: universal newlines would turn the value's lone CR into a LF.
                piped = subprocess.run([ZELKO_BIN] + args, capture_output=True, timeout=TIMEOUT,
                                       env=self.home.env(user=USER, **self.zelko_env()))
                self.assertEqual(piped.returncode, 0, piped.stderr)
                self.assertEqual(read(piped.stdout.decode("utf-8")), PLANTED)

    def test_unknown_format(self):
        result = self.zelko("config", "export", "--profile", PROFILE, "--prefix", self.prefix, "--format", "xml")
        self.assertEqual(result.status, 1, result.output)
        self.assertIn("Unknown --format xml. Choose one of: dotenv, json, yaml, tfvars, csv, tsv.", result.output)


class CredentialProcessTest(ScriptingTestCase):
    def aws(self, *args):
        env = self.home.env(user=USER, **self.zelko_env())
        env.pop("AWS_SHARED_CREDENTIALS_FILE", None)
        return subprocess.run(["aws"] + list(args), capture_output=True, text=True, env=env, timeout=TIMEOUT * 2)

    def add_profile(self, name, command):
        path = self.home.file(".aws", "config")
        config = configparser.RawConfigParser()
        config.read(path)
        config["profile " + name] = {"credential_process": command, "region": LAYOUT.primary_region}
        with open(path, "w") as f:
            config.write(f)

    def test_prints_version_1_json_of_the_cached_session(self):
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        result = self.zelko("iam", "credential-process", "--env", "dev", "--role", "devops")
        self.assertEqual(result.status, 0, result.output)
        data = json.loads(result.stdout)
        self.assertEqual(list(data), ["Version", "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"])
        self.assertEqual(data["Version"], 1)
        expires = datetime.datetime.strptime(data["Expiration"], "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc)
        self.assertGreater(expires, datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=10))
        # A second run hands out the same cached session.
        again = json.loads(self.zelko("iam", "credential-process", "--env", "dev", "--role", "devops").stdout)
        self.assertEqual(again["AccessKeyId"], data["AccessKeyId"])
        self.assertNotIn(data["SecretAccessKey"], result.stderr)

    def test_the_aws_cli_signs_in_through_zelko(self):
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        self.add_profile("p", "%s iam credential-process --env dev --role devops" % os.path.abspath(ZELKO_BIN))
        out = self.aws("sts", "get-caller-identity", "--profile", "p")
        self.assertEqual(out.returncode, 0, out.stderr)
        identity = json.loads(out.stdout)
        self.assertEqual(identity["Account"], LAYOUT.account_id("dev"))
        self.assertIn(LAYOUT.role_name("dev", "devops"), identity["Arn"])

    def test_iam_export_writes_credential_process_profiles(self):
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        result = self.zelko("iam", "export", "--credential-process", "--all-profiles", "--env", "dev")
        self.assertEqual(result.status, 0, result.output)
        config = configparser.RawConfigParser()
        config.read(self.home.file(".aws", "config"))
        for env in LAYOUT.envs:
            section = "profile " + LAYOUT.role_name(env, "devops")
            self.assertIn(section, config.sections())
            self.assertIn("iam credential-process --env %s --role devops" % env,
                          config[section]["credential_process"])
        credentials = configparser.RawConfigParser()
        credentials.read(self.home.file(".aws", "credentials"))
        self.assertNotIn(LAYOUT.role_name("qa", "devops"), credentials.sections(), "no keys are written")
        out = self.aws("sts", "get-caller-identity", "--profile", LAYOUT.role_name("qa", "devops"))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(json.loads(out.stdout)["Account"], LAYOUT.account_id("qa"))

    def test_mfa_prompt_goes_to_the_terminal_and_stdout_stays_json(self):
        self.home.write_defaults(bastion_record("jane.doe", "zelko-bastion", mfa_enabled=True))
        out = os.path.join(self.scratch(), "creds.json")
        env = self.home.env(user=USER, **self.zelko_env())
        child = pexpect.spawn("sh", ["-c", 'exec "$0" iam credential-process --env dev --role devops > "$1"',
                                     os.path.abspath(ZELKO_BIN), out],
                              env=env, encoding="utf-8", timeout=TIMEOUT, dimensions=(50, 200))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        conv = Conversation(child)
        conv.answer(MFA_PROMPT, "123456")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0, conv.transcript + child.before)
        with open(out) as f:
            data = json.load(f)
        self.assertEqual(data["Version"], 1)


class CompletionTest(ScriptingTestCase):
    NAMES = ["/app/demo/db-url", "/app/demo/api-key", "/app/other/x", "/shared/common"]

    def setUp(self):
        super().setUp()
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        self.write_names(self.NAMES)
        self.bin = os.path.join(self.scratch(), "bin")
        os.makedirs(self.bin)
        os.symlink(os.path.abspath(ZELKO_BIN), os.path.join(self.bin, "zelko"))

    def write_names(self, names):
        """The local name cache, as the config commands leave it from the name-cache table."""
        path = self.home.file(".zelko", "cache", "other", "config-cache.json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        stamp = int(time.time() * 1000)
        with open(path, "w") as f:
            json.dump({"dev-parameter_names": {"cache": names, "last_write": stamp, "last_refresh": stamp}}, f)

    def script(self, shell):
        result = run_pipe(self.home, ["completion", shell], user=USER)
        self.assertEqual(result.status, 0, result.output)
        path = os.path.join(self.scratch(), "zelko." + shell)
        with open(path, "w") as f:
            f.write(result.stdout)
        return path

    def names(self, prefix):
        # No endpoint at all: the names come from the local cache alone.
        result = run_pipe(self.home, ["completion", "names", "--prefix", prefix], user=USER)
        self.assertEqual(result.status, 0, result.output)
        return result.stdout.split()

    def test_names_come_from_the_local_cache_a_level_at_a_time(self):
        self.assertEqual(self.names("/"), ["/app/", "/shared/"])
        self.assertEqual(self.names("/app/"), ["/app/demo/", "/app/other/"])
        self.assertEqual(self.names("/app/demo/d"), ["/app/demo/db-url"])

    def shell(self, argv, setup):
        """An interactive shell in a pseudo-terminal that has run `setup`."""
        env = self.home.env(user=USER, PATH=self.bin + os.pathsep + os.environ["PATH"], INPUTRC="/dev/null")
        child = pexpect.spawn(argv[0], argv[1:], env=env, encoding="utf-8", timeout=TIMEOUT, dimensions=(50, 200))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        self.marks = 0
        self.run_line(child, setup)
        return child

    def run_line(self, child, line):
        """Types a line and waits until the shell has run it: the arithmetic makes the mark
        appear in the output only, never in the echo of what was typed."""
        self.marks += 1
        child.sendline("%s; echo MARK-%d-$((40+2))" % (line, self.marks))
        child.expect_exact("MARK-%d-42" % self.marks)

    def complete(self, child, typed, expected):
        child.send(typed + "\t")
        try:
            # zsh shows the space it added in bold and may ring the bell as it inserts: either may
            # stand between characters.
            child.expect(re.compile(on_screen(expected).pattern.replace("(?:", "(?:\x07|")))
        except pexpect.TIMEOUT:
            self.fail("%r did not complete to %r; the terminal showed %r" % (typed, expected, child.before))
        child.sendcontrol("u")  # forget the line before the next case
        self.run_line(child, ":")

    def run_cases(self, child):
        self.complete(child, "zelko con", "zelko config ")
        self.complete(child, "zelko config bro", "zelko config browse ")
        self.complete(child, "zelko config dump --pre", "zelko config dump --prefix ")
        self.complete(child, "zelko iam cred", "zelko iam credential-process ")
        self.complete(child, "zelko config get --env pr", "zelko config get --env prod ")
        self.complete(child, "zelko config exec --prefix /app/de", "zelko config exec --prefix /app/demo/")
        self.complete(child, "zelko config export --format ya", "zelko config export --format yaml ")

    def test_bash(self):
        child = self.shell(["bash", "--norc", "--noprofile", "-i"], "source %s" % self.script("bash"))
        self.run_cases(child)

    def test_a_hostile_cached_name_is_neither_offered_nor_run_in_bash(self):
        # Entries of the name-cache table written by whoever may write there: shell syntax, a
        # glob and a space in "names". A config command copies them into the local cache.
        hostile = "/app/orders/q$(touch${IFS}PWNED)"
        day = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        for name in (hostile, "/app/orders/*", "/app/orders/a b"):
            key = {"parameter_name": {"S": name}}
            self.ddb.put_item(TableName="zelko-config-cache", Item=dict(key, **{
                "state": {"S": "ACTIVE"}, "last_updated": {"N": str(int(time.time() * 1000))},
                "change_bucket": {"S": day}}))
            self.addCleanup(self.ddb.delete_item, TableName="zelko-config-cache", Key=key)
        os.remove(self.home.file(".zelko", "cache", "other", "config-cache.json"))
        child = spawn(self.home, ["config", "get", "--env", "dev"], timeout=TIMEOUT, user=USER, **self.zelko_env())
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        conv = Conversation(child)
        conv.answer(GET_NAME, "/app/orders/db-host")
        conv.answer(GET_ANOTHER, "n")
        self.assertEqual(conv.finish()[0], 0, conv.transcript)
        with open(self.home.file(".zelko", "cache", "other", "config-cache.json")) as f:
            self.assertIn(hostile, json.load(f)["dev-parameter_names"]["cache"])
        work = self.scratch()
        env = self.home.env(user=USER, PATH=self.bin + os.pathsep + os.environ["PATH"], INPUTRC="/dev/null",
                            TERM="tmux-256color", PS1="$ ")
        argv = ["env", "-i"] + ["%s=%s" % kv for kv in sorted(env.items())] + ["bash", "--norc", "--noprofile", "-i"]
        term = Terminal("cd %s && exec %s\n" % (shlex.quote(work), shlex.join(argv)), 160, 30)
        self.addCleanup(term.close)
        term.type("source %s; echo LOADED-$((40+2))" % shlex.quote(self.script("bash")))
        term.keys("Enter")
        term.wait_for_text("LOADED-42")

        def complete_and_run(typed, mark):
            # Complete, then run the line behind an echo: a command substitution on it would
            # still run, and the echo shows what completion left on the line.
            term.type(typed)
            term.keys("Tab", "C-a")
            term.type("echo ")
            term.keys("C-e")
            term.type(" ; echo END-%d-$((40+2))" % mark)
            term.keys("Enter")
            return term.wait_for_text("END-%d-42" % mark)

        screen = complete_and_run("zelko config dump --prefix /app/orders/q", 1)
        self.assertEqual(os.listdir(work), [], screen)
        self.assertNotIn("touch", screen)
        # Names in the alphabet still complete (a level at a time, no space after a "/").
        screen = complete_and_run("zelko config dump --prefix /app/bil", 2)
        self.assertIn("$ echo zelko config dump --prefix /app/billing/ ; echo END-2", screen)
        # The helper itself offers nothing outside the alphabet.
        offered = self.names("/app/orders/")
        self.assertIn("/app/orders/db-host", offered)
        self.assertEqual([n for n in offered if not re.fullmatch(r"[A-Za-z0-9_./-]+", n)], [])
        self.assertEqual(len(offered), len(set(offered)))
        self.assertNotIn("/app/orders/*", offered)
        # And should a helper ever print such a line, the script offers it quoted, as text.
        fake = os.path.join(self.scratch(), "zelko")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' '" + hostile + "'\n")
        os.chmod(fake, 0o755)
        term.type("hash -p %s zelko; echo HASHED-$((40+2))" % shlex.quote(fake))
        term.keys("Enter")
        term.wait_for_text("HASHED-42")
        screen = complete_and_run("zelko config dump --prefix /app/orders/q", 3)
        self.assertEqual(os.listdir(work), [], screen)
        self.assertIn("\nzelko config dump --prefix %s\nEND-3-42" % hostile, screen)

    @unittest.skipUnless(shutil.which("fish"), "fish is not installed")
    def test_fish_offers_only_names_in_the_alphabet(self):
        script = self.script("fish")

        def offered(typed, path):
            env = self.home.env(user=USER, PATH=path + os.pathsep + os.environ["PATH"])
            out = subprocess.run(["fish", "--no-config", "-c", 'source "$argv[1]"; complete -C "$argv[2]"', script,
                                  typed], capture_output=True, text=True, env=env, timeout=TIMEOUT)
            self.assertEqual(out.returncode, 0, out.stderr)
            return [line.split("\t")[0] for line in out.stdout.splitlines()]

        self.assertEqual(offered("zelko config dump --prefix /app/de", self.bin), ["/app/demo/"])
        # A helper that printed anything else: only the names in the alphabet are offered.
        fake = os.path.join(self.scratch(), "zelko")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' '/app/orders/q$(touch${IFS}PWNED)' '/app/orders/a b' /app/orders/ok\n")
        os.chmod(fake, 0o755)
        self.assertEqual(offered("zelko config dump --prefix /app/orders/", os.path.dirname(fake)), ["/app/orders/ok"])

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh(self):
        child = self.shell(["zsh", "-f", "-i"],
                           "autoload -U compinit; compinit -u; source %s" % self.script("zsh"))
        self.run_cases(child)


if __name__ == "__main__":
    unittest.main()
