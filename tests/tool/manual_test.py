"""The manual page mrcops(1): it renders without a warning, through man(1)
where it is installed, else through groff, and it speaks of every
subcommand and every option that the subcommands' --help offers."""
import os
import re
import shutil
import subprocess
import unittest

# tooltest first: it skips the test when numpy or mrcfile is missing.
from tooltest import ToolTest, run

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "mrcops", "mrcops.1")
SUBCOMMANDS = ["info", "header", "paste", "resample", "convert", "area", "find", "ctf", "fit", "randn", "png",
               "to-ip", "demo"]


def rendered():
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    if shutil.which("man"):
        command = ["man", "--warnings", "-l", PAGE]
    else:
        command = ["groff", "-man", "-Tutf8", "-ww", "-rLL=80n", PAGE]
    done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=60)
    return done.returncode, re.sub(".\b", "", done.stdout), done.stderr


class ManualTest(ToolTest):
    def test_renders_cleanly(self):
        status, text, warnings = rendered()
        self.assertEqual((status, warnings), (0, ""))
        self.assertIn("mrcops - image operations for electron microscopy", text)

    def test_every_subcommand_and_option_is_described(self):
        _, text, _ = rendered()
        text = text.replace("\u2010", "-")  # hyphens the formatter put in
        sections = re.split(r"\n   (?=[a-z-]+[ \n])", text)
        for sub in SUBCOMMANDS:
            with self.subTest(sub=sub):
                own = [s for s in sections if s.startswith(sub + " ") or s.startswith(sub + "\n")]
                self.assertEqual(len(own), 1, f"one section for {sub}")
                described = own[0] + text[text.index("MANY FILES"):]
                options = re.findall(r"^\s+(?:-h,)?(--[a-z0-9-]+)", run([sub, "--help"]).out, re.M)
                self.assertTrue(options)
                for option in options:
                    if option != "--help":
                        self.assertRegex(described, r"(^|\s)" + re.escape(option) + r"\b", option)


if __name__ == "__main__":
    unittest.main()
