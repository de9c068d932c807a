"""The Windows leg of the command-line cases: the Windows program run under
Wine, in the prefix of the test session (WINEPREFIX), with the cases' index
files in the Wine user's own shell folders.

The folder of each store is asked of Wine (the shell's record of the user's
folders in the registry), so that the user name and the layout come from the
prefix, not from this file.
"""
import os
import shutil
import subprocess

from run_cli_tests import place

# The shell's names of the store folders in HKCU ... Explorer\Shell Folders.
SHELL_FOLDER_VALUES = {"cache": "Cache", "cookies": "Cookies", "history": "History"}
# Where each store keeps its index file below its folder, spelled as Internet
# Explorer spells it (the program asks for "Content.ie5": Windows names match
# without regard to case).
INDEX_SUBFOLDER = {"cache": "Content.IE5", "cookies": None, "history": "History.IE5"}
SHELL_FOLDERS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
QUIET = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


class WineLeg:
    name = "wine"
    separator = "\\"
    line_end = "\r\n"

    def __init__(self, program):
        self.program = os.path.abspath(program)
        self.prefix = os.environ.get("WINEPREFIX")
        if not self.prefix:
            raise SystemExit("the Wine leg needs WINEPREFIX (the test session's prefix)")
        self.base_env = dict(os.environ)
        self.base_env.update(QUIET)
        self.base_env.pop("USERPROFILE", None)
        self.windows_folders = {}
        self.unix_folders = {}
        for store, value in SHELL_FOLDER_VALUES.items():
            folder = self._shell_folder(value)
            self.windows_folders[store] = folder
            self.unix_folders[store] = self._unix_path(folder)

    def _run(self, command):
        done = subprocess.run(command, env=self.base_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=120, check=True)
        return done.stdout.decode("latin-1")

    def _shell_folder(self, value):
        output = self._run(["wine", "reg", "query", SHELL_FOLDERS_KEY, "/v", value])
        for line in output.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[0] == value and parts[1] == "REG_SZ":
                return parts[2].rstrip("\r")
        raise SystemExit("Wine names no shell folder %r in %s" % (value, self.prefix))

    def _unix_path(self, windows_path):
        path = self._run(["winepath", "-u", windows_path]).strip()
        if not os.path.isdir(path):
            raise SystemExit("the shell folder %s (%s) is missing" % (windows_path, path))
        return path

    def _index_path(self, store):
        folder = self.unix_folders[store]
        sub = INDEX_SUBFOLDER[store]
        return os.path.join(folder, sub, "index.dat") if sub else os.path.join(folder, "index.dat")

    def _clear(self, store):
        folder = self.unix_folders[store]
        sub = INDEX_SUBFOLDER[store]
        for entry in os.listdir(folder):
            lower = entry.lower()
            path = os.path.join(folder, entry)
            if sub and lower == sub.lower():
                shutil.rmtree(path)
            elif lower == "index.dat":
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)

    def prepare(self, case, work, fixtures):
        for store in SHELL_FOLDER_VALUES:
            self._clear(store)
        for store, fixture in case.profile.items():
            place(self._index_path(store), fixture, fixtures)
        for store, relative, fixture in case.store_files:
            place(os.path.join(self.unix_folders[store], relative), fixture, fixtures)
        env = dict(self.base_env)
        env["TZ"] = "UTC"
        for key, value in case.env.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env, dict(self.windows_folders)

    def command(self, args):
        return ["wine", self.program] + args
