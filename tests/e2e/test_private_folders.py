"""Without HOME and the XDG folders the shell keeps its files in a temporary folder
of its own, and refuses to start on one that another user could have planted."""

import os
import stat
import tempfile
import unittest

import harness as h

NO_USER_FOLDERS = {"HOME": None, "XDG_DATA_HOME": None, "XDG_CONFIG_HOME": None, "XDG_RUNTIME_DIR": None}


class PrivateTemporaryFolderTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="qv-private-folders-")
        client = os.path.join(self.scratch.name, "client")
        self.started = os.path.join(self.scratch.name, "runtime-started")
        self.runtime_env = h.idle_runtime(client)
        with open(self.runtime_env["QUORVALE_CLIENT_ENTRY"], "w") as f:
            f.write(f"import time\nopen({self.started!r}, 'w').close()\nwhile True:\n    time.sleep(60)\n")
        self.root = os.path.join(self.scratch.name, "shell")
        self.tmpdir = os.path.join(self.root, "tmp")
        os.makedirs(self.tmpdir)
        os.chmod(self.tmpdir, 0o1777)  # shared by every user, as /tmp is
        self.own = os.path.join(self.tmpdir, f"{h.APP_IDENTIFIER}-{os.geteuid()}")

    def tearDown(self):
        self.scratch.cleanup()

    def shell(self):
        return h.Shell(env={**self.runtime_env, **NO_USER_FOLDERS}, root=self.root)

    def test_files_go_to_a_folder_of_the_users_own(self):
        with self.shell() as shell:
            h.wait_until(lambda: os.path.exists(self.started), 20, message="the runtime never started")
            info = os.lstat(self.own)
            self.assertTrue(stat.S_ISDIR(info.st_mode))
            self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)
            log = os.path.join(self.own, "client-runtime", "logs", "desktop-shell.jsonl")
            h.wait_until(lambda: os.path.exists(log), 10, message="no log in the private folder")
            self.assertTrue(shell.running())

    def test_a_planted_folder_ends_the_start_with_a_message(self):
        elsewhere = os.path.join(self.scratch.name, "elsewhere")
        os.makedirs(elsewhere)

        def open_folder():
            os.mkdir(self.own)
            os.chmod(self.own, 0o777)

        cases = {
            "a link": (lambda: os.symlink(elsewhere, self.own), "it is not a folder (a link, or a file)"),
            "open to others": (open_folder, "other users may write to it"),
        }
        for what, (plant, reason) in cases.items():
            with self.subTest(what):
                plant()
                with self.shell() as shell:
                    self.assertEqual(shell.wait(timeout=20), 1, shell.stderr())
                    self.assertIn(f"refusing the private temporary folder {self.own}: {reason}\n", shell.stderr())
                    self.assertFalse(os.path.exists(self.started), "a runtime was started")
                    self.assertEqual(os.listdir(elsewhere), [])
                if os.path.islink(self.own):
                    os.remove(self.own)
                else:
                    os.rmdir(self.own)


if __name__ == "__main__":
    unittest.main()
