"""A unittest base class: one bench for the class, a clean shell profile for each test."""

import os
import shutil
import unittest

from .bench import Bench


class BenchTestCase(unittest.TestCase):
    theme = "light"
    product_resolvable = True
    # The virtual screen's (width, height); None: the desktop's usual 1920×1200.
    screen_size = None
    bench = None

    @classmethod
    def setUpClass(cls):
        cls.bench = Bench(theme=cls.theme, product_resolvable=cls.product_resolvable,
                          screen_size=cls.screen_size)
        cls.bench.__enter__()

    @classmethod
    def tearDownClass(cls):
        if cls.bench:
            cls.bench.__exit__(None, None, None)
            cls.bench = None

    def setUp(self):
        # Each test starts from a user who never ran the shell: no remembered window state,
        # no cache, nothing handed to the system yet.
        desktop = self.bench.desktop
        for directory in (desktop.state_home, desktop.cache_home):
            shutil.rmtree(directory, ignore_errors=True)
            os.makedirs(directory)
        if os.path.exists(desktop.handed_file):
            os.remove(desktop.handed_file)
        self.bench.origin.mark()
        self.addCleanup(self.bench.stop_shells)

    def launch_and_wait(self, *arguments, environment=None):
        """Launches the shell and answers it with its main window once that is shown."""
        shell = self.bench.launch(*arguments, environment=environment)
        return shell, shell.wait_window()
