"""How the scripts choose the Python that runs the local AWS emulator and the tests
(scripts/python_env.sh): ZELKO_PYTHON first, then python3 on PATH, then the virtual environment
under the user's cache, and bootstrap's making of that environment when none has the modules.
Every interpreter here is a small fake on a PATH of its own: nothing is installed."""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
PYTHON_ENV = os.path.abspath(os.path.join(SCRIPTS, "python_env.sh"))

# A fake interpreter. Asked to import modules (the script on standard input), it names those it
# lacks: all of them unless a file "has-modules" lies beside it. `-m venv DIR` makes DIR/bin
# with a copy of itself; `-m pip install` succeeds (and gives it the modules) only when a file
# "index-reachable" lies in the folder FAKE_WORLD names, and records its arguments there.
FAKE_PYTHON = textwrap.dedent("""\
    #!/bin/sh
    here=$(cd "$(dirname "$0")" && pwd)
    if [ "$1" = "-" ]; then
      shift
      cat >/dev/null
      [ -e "$here/has-modules" ] && { echo; exit 0; }
      echo "$*"
      exit 0
    fi
    if [ "$1 $2" = "-m venv" ]; then
      mkdir -p "$3/bin" && cp "$0" "$3/bin/python3" && exit 0
    fi
    if [ "$1 $2 $3" = "-m pip install" ]; then
      shift 3
      echo "$*" > "$FAKE_WORLD/pip-args"
      [ -e "$FAKE_WORLD/index-reachable" ] || { echo "ERROR: network unreachable" >&2; exit 1; }
      touch "$here/has-modules" "$here/moto_server" && chmod +x "$here/moto_server"
      exit 0
    fi
    exit 3
    """)


class PythonEnvTest(unittest.TestCase):
    def setUp(self):
        self.world = tempfile.mkdtemp(prefix="zelko-pyenv-")
        self.addCleanup(shutil.rmtree, self.world, True)
        self.bin = self.interpreter("bin", modules=False)
        self.venv = os.path.join(self.world, "cache", "zelko-venv")

    def interpreter(self, folder, modules, name="python3"):
        path = os.path.join(self.world, folder)
        os.makedirs(path, exist_ok=True)
        program = os.path.join(path, name)
        with open(program, "w") as f:
            f.write(FAKE_PYTHON)
        os.chmod(program, 0o755)
        if modules:
            open(os.path.join(path, "has-modules"), "w").close()
        return program

    def venv_python(self, modules=True):
        return self.interpreter(os.path.join("cache", "zelko-venv", "bin"), modules)

    def run_shell(self, script, **env):
        """Sources python_env.sh in bash with PATH holding only the fake bin (and the tools the
        script itself needs); gives (status, standard output, standard error)."""
        tools = os.path.join(self.world, "tools")
        os.makedirs(tools, exist_ok=True)
        for tool in ("cat", "mkdir", "cp", "dirname", "touch", "chmod", "printf"):
            found = shutil.which(tool)
            if found and not os.path.exists(os.path.join(tools, tool)):
                os.symlink(found, os.path.join(tools, tool))
        base = {"PATH": os.path.dirname(self.bin) + ":" + tools, "HOME": self.world,
                "XDG_CACHE_HOME": os.path.join(self.world, "cache"), "FAKE_WORLD": self.world}
        base.update(env)
        done = subprocess.run([shutil.which("bash"), "-c", ". %s\n%s" % (PYTHON_ENV, script)], env=base,
                              capture_output=True, text=True, timeout=30)
        return done.returncode, done.stdout, done.stderr

    def select(self, **env):
        status, out, _ = self.run_shell("zelko_select_python", **env)
        return status, out.strip()

    def test_the_first_interpreter_with_the_modules_is_chosen(self):
        for what, has_modules, venv, expected in (
                ("python3 on PATH has them", True, None, "bin"),
                ("only the cache's environment has them", False, True, "venv"),
                ("neither has them", False, False, None),
                ("no environment at all", False, None, None),
        ):
            with self.subTest(what):
                shutil.rmtree(os.path.join(self.world, "cache"), True)
                marker = os.path.join(os.path.dirname(self.bin), "has-modules")
                if has_modules:
                    open(marker, "w").close()
                elif os.path.exists(marker):
                    os.unlink(marker)
                if venv is not None:
                    self.venv_python(modules=venv)
                status, chosen = self.select()
                if expected is None:
                    self.assertNotEqual(status, 0)
                    self.assertEqual(chosen, self.bin)   # the one to make an environment with
                else:
                    self.assertEqual(status, 0)
                    self.assertEqual(chosen, self.bin if expected == "bin" else os.path.join(self.venv, "bin", "python3"))

    def test_zelko_python_wins_and_is_never_replaced(self):
        own = self.interpreter("own", modules=True, name="py")
        self.venv_python(modules=True)
        self.assertEqual(self.select(ZELKO_PYTHON=own), (0, own))
        # Without the modules it is still the one named, and the choice fails.
        os.unlink(os.path.join(self.world, "own", "has-modules"))
        self.assertEqual(self.select(ZELKO_PYTHON=own), (1, own))
        status, _ = self.select(ZELKO_PYTHON=os.path.join(self.world, "nowhere", "python3"))
        self.assertEqual(status, 1)

    def test_the_chosen_interpreter_is_exported_with_its_moto_server_on_path(self):
        venv = self.venv_python(modules=True)
        open(os.path.join(self.venv, "bin", "moto_server"), "w").close()
        os.chmod(os.path.join(self.venv, "bin", "moto_server"), 0o755)
        status, out, err = self.run_shell('zelko_use_python && echo "$ZELKO_PYTHON" && echo "$PATH"')
        self.assertEqual(status, 0, err)
        python, path = out.split("\n")[:2]
        self.assertEqual(python, venv)
        self.assertEqual(path.split(":")[0], os.path.join(self.venv, "bin"))
        # Nothing to choose: the scripts stop and say what to run.
        shutil.rmtree(os.path.join(self.world, "cache"))
        status, out, err = self.run_shell("zelko_use_python")
        self.assertEqual(status, 1)
        self.assertIn("run: bash scripts/bootstrap.sh", err)

    def test_bootstrap_makes_the_environment_and_installs_pinned_versions(self):
        open(os.path.join(self.world, "index-reachable"), "w").close()
        status, out, err = self.run_shell("zelko_prepare_python && zelko_select_python")
        self.assertEqual(status, 0, err)
        self.assertIn("lacks the Python modules: moto boto3 pexpect", out)
        self.assertIn("making a virtual environment in " + self.venv, out)
        self.assertEqual(out.strip().split("\n")[-1], os.path.join(self.venv, "bin", "python3"))
        with open(os.path.join(self.world, "pip-args")) as f:
            requirements = f.read().split()
        self.assertTrue(all("==" in r for r in requirements if not r.startswith("-")), requirements)
        self.assertEqual([r.split("==")[0] for r in requirements if not r.startswith("-")],
                         ["moto[server]", "boto3", "pexpect"])
        # Run again, nothing more is made or installed.
        os.unlink(os.path.join(self.world, "pip-args"))
        status, out, _ = self.run_shell("zelko_prepare_python")
        self.assertEqual((status, out), (0, ""))
        self.assertFalse(os.path.exists(os.path.join(self.world, "pip-args")))

    def test_without_the_package_index_it_says_what_to_run(self):
        status, out, err = self.run_shell("zelko_prepare_python")
        self.assertEqual(status, 1)
        self.assertIn("pip could not install them", err)
        self.assertIn("run: %s -m pip install 'moto[server]==" % os.path.join(self.venv, "bin", "python3"), err)
        self.assertIn("or set ZELKO_PYTHON", err)

    def test_a_zelko_python_without_the_modules_is_named_with_the_command_to_fix_it(self):
        own = self.interpreter("own", modules=False, name="py")
        status, out, err = self.run_shell("zelko_prepare_python", ZELKO_PYTHON=own)
        self.assertEqual(status, 1)
        self.assertIn("ZELKO_PYTHON=%s lacks the Python modules: moto boto3 pexpect" % own, err)
        self.assertIn("%s -m pip install" % own, err)
        self.assertFalse(os.path.exists(self.venv))   # what the user named is never replaced


if __name__ == "__main__":
    unittest.main()
