#!/usr/bin/env python3
"""The manuals against the programs they describe.

Every program built in bin/ and named in docs/tools.md prints the usage
that tools.md gives for --help and -h (exit status 0), and names an option
it does not take with the usage on standard error (exit status 2); the
scripts of tools.md likewise. Every example in README.md and docs/*.md
names programs and options that exist (the options a program lists for
--help, or the command line tools.md gives the device's own programs);
the examples that need no running device are run in a device root of
their own. docs/testing.md names every fuzz script and every benchmark
built."""

import concurrent.futures
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN = os.path.abspath(sys.argv.pop(1))
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOLS_MD = os.path.join(ROOT, "docs", "tools.md")
TESTING_MD = os.path.join(ROOT, "docs", "testing.md")
MANUALS = [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))

# Programs whose examples are run: they need no running peer (label
# broker, master agent, simulated engine) and write only into the device
# root and the working directory. Options whose examples wait for a peer
# are left out.
RUNNABLE = {"regtool", "tvrclock", "evtlog", "qdxdecode", "zeltool", "kwalstore", "tvrregsvr", "gridtest",
            "make-frame", "wingallery"}
WAITS_FOR_A_PEER = {"--follow"}
# Programs of other makers that examples use beside ours.
OUTSIDE = {"snmpwalk", "snmpset", "snmpget", "snmpbulkwalk", "zint", "convert", "socat", "picocom", "kill",
           "echo", "qrencode", "dmtxwrite", "text2pcap", "tshark", "taskset", "cat", "sed", "python3"}
# A word that stands for a value the reader fills in.
PLACEHOLDER = re.compile(r"^(?!HK)[A-Z][A-Z0-9_]+$|^[A-Z]+\.[a-z]+$|^\[|\]$|\.\.\.|\|")
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def normalised(text):
    return " ".join(text.split())


def code_blocks(path):
    """The indented code blocks of a manual, each a list of lines."""
    blocks, block, fenced = [], [], False
    for line in read(path).split("\n"):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if not fenced and line.startswith("    "):
            block.append(line[4:])
        elif line.strip() == "" and block:
            block.append("")
        else:
            if block:
                blocks.append(block)
            block = []
    if block:
        blocks.append(block)
    return [[l for l in b if l.strip()] for b in blocks if any(l.strip() for l in b)]


def tools_md_part(title):
    """The `## title` part of tools.md as (### heading, body lines) pairs."""
    out, inside = [], False
    for line in read(TOOLS_MD).split("\n"):
        if line.startswith("## "):
            inside = line[3:].strip() == title
        elif inside and line.startswith("### "):
            out.append((line[4:].strip(), []))
        elif inside and out:
            out[-1][1].append(line)
    return out


def first_block(body):
    lines, started = [], False
    for line in body:
        if line.startswith("    "):
            started = True
            lines.append(line[4:])
        elif started:
            break
    return lines


def usages(block):
    """{program: [usage lines]} from a usage block: "usage: NAME ..." opens a
    program's usage, indented lines continue it."""
    out, current = {}, None
    for line in block:
        m = re.match(r"\s*usage: (\S+)", line)
        if m:
            current = m.group(1)
            out.setdefault(current, []).append(line.strip())
        elif current is not None:
            out[current].append(line.strip())
    return out


def bin_usages():
    found = {}
    for heading, body in tools_md_part("Programs in build/bin"):
        found.update(usages(first_block(body)))
    return found


def script_usages():
    """{script path: usage line} of the scripts part; tools/fuzz-NAME stands
    for every fuzz script."""
    found = {}
    for heading, body in tools_md_part("Scripts in tools/"):
        block = first_block(body)
        if not block:
            continue
        line = block[0].strip()
        if heading == "tools/fuzz-NAME":
            example = line.split()[0]
            for script in sorted(glob.glob(os.path.join(ROOT, "tools", "fuzz-*"))):
                name = os.path.relpath(script, ROOT)
                found[name] = line.replace(example, name)
        else:
            found[heading] = line
    return found


def fixed_programs():
    """{program: the options of its command line} of the device's own programs."""
    text = read(TOOLS_MD)
    part = text[text.index("## The device's own programs"):]
    found = {}
    for row in re.findall(r"^\| `(\w+)` \| (.*?) \|", part, re.M):
        found[row[0]] = set(OPTION.findall(row[1]))
    return found


_documented = None


def documented_programs():
    global _documented
    if _documented is None:
        _documented = set(bin_usages()) | set(fixed_programs())
    return _documented


def bench_programs():
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(BIN, "*_bench")) + [os.path.join(BIN, "wake_floor")]
                  if os.path.exists(p))


class DeviceRoot:
    """A device root and a working directory of the test's own; the working
    directory sees the tree's tools/ and the build as build/."""

    def __init__(self, case):
        self.dir = tempfile.mkdtemp(prefix="manuals-")
        case.addCleanup(shutil.rmtree, self.dir, True)
        self.root = os.path.join(self.dir, "root")
        self.cwd = os.path.join(self.dir, "work")
        os.makedirs(self.cwd)
        os.symlink(os.path.join(ROOT, "tools"), os.path.join(self.cwd, "tools"))
        os.symlink(os.path.dirname(BIN), os.path.join(self.cwd, "build"))
        self.env = dict(os.environ, TVR_DEVICE_ROOT=self.root, TVR_PLATD_GRACE_MS="100")

    def run(self, argv, **kw):
        return subprocess.run(argv, cwd=self.cwd, env=self.env, capture_output=True, text=True, timeout=120, **kw)

    def run_all(self, argvs):
        """The results of independent runs, in the order given. They run a
        few at a time: most of each is the start of a sanitizer build,
        which one at a time would leave processors idle."""
        workers = max(2, min(4, len(os.sched_getaffinity(0))))
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            return list(pool.map(self.run, argvs))


class ProgramsAnswerHelp(unittest.TestCase):
    def setUp(self):
        self.device = DeviceRoot(self)

    def built(self, names):
        present = [n for n in names if os.path.exists(os.path.join(BIN, n))]
        self.assertTrue(present, "no program of tools.md is built in " + BIN)
        return present

    def test_every_program_prints_the_usage_of_tools_md_for_help(self):
        documented = bin_usages()
        self.assertIn("hdiread", documented)
        runs = [(name, option) for name in self.built(sorted(documented)) for option in ("--help", "-h")]
        results = self.device.run_all([[os.path.join(BIN, name), option] for name, option in runs])
        for (name, option), r in zip(runs, results):
            with self.subTest(program=name, option=option):
                self.assertEqual(r.returncode, 0, r.stderr)
                for line in documented[name]:
                    self.assertIn(normalised(line), normalised(r.stdout))

    def test_every_program_names_an_unknown_option_with_its_usage_on_stderr(self):
        documented = bin_usages()
        names = self.built(sorted(documented))
        results = self.device.run_all([[os.path.join(BIN, name), "--no-such-option"] for name in names])
        for name, r in zip(names, results):
            with self.subTest(program=name):
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(normalised(documented[name][0]), normalised(r.stderr))
                self.assertEqual(r.stdout, "")

    def test_hdiread_help_opens_no_device(self):
        r = self.device.run([os.path.join(BIN, "hdiread"), "--help"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("cannot open", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.device.root, "run", "devhost.log")))

    def test_benchmarks_answer_help_and_unknown_options(self):
        names = bench_programs()
        helps = self.device.run_all([[os.path.join(BIN, name), "-h"] for name in names])
        unknowns = self.device.run_all([[os.path.join(BIN, name), "--no-such-option"] for name in names])
        for name, h, r in zip(names, helps, unknowns):
            with self.subTest(program=name):
                self.assertEqual(h.returncode, 0, h.stderr)
                self.assertIn("--benchmark_filter", h.stdout)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn("usage: " + name, r.stderr)

    def test_every_script_prints_its_usage_for_help(self):
        usages = sorted(script_usages().items())
        paths = [os.path.join(ROOT, script) for script, _ in usages]
        helps = self.device.run_all([[path, "--help"] for path in paths])
        unknowns = self.device.run_all([[path, "--no-such-option"] for path in paths])
        for (script, line), path, h, r in zip(usages, paths, helps, unknowns):
            with self.subTest(script=script):
                # Some scripts install, build or run every test: they must
                # answer before doing anything else.
                text = read(path)
                if text.startswith("#!/usr/bin/env bash"):
                    commands = [l for l in text.split("\n")[1:] if l.strip() and not l.startswith("#")]
                    self.assertEqual(commands[0], "set -euo pipefail")
                    self.assertTrue(commands[1].startswith("source ") and commands[1].endswith("usage.bash\""),
                                    commands[1])
                    # The options it takes, then the arguments.
                    self.assertRegex(commands[2], r'^tvr_answer_usage "[-a-z ]*" "\$@"$')
                self.assertEqual(h.returncode, 0, h.stderr)
                self.assertIn(normalised(line), normalised(h.stdout))
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertEqual(r.stdout, "")


def commands(block):
    """The commands of an example block as token lists; continuation lines
    joined, comments and output lines dropped."""
    joined, pending = [], ""
    for line in block:
        if line.rstrip().endswith("\\"):
            pending += line.rstrip()[:-1] + " "
            continue
        joined.append(pending + line)
        pending = ""
    out = []
    for line in joined:
        # "1|2c" offers a choice; " | " is a pipe.
        lexer = shlex.shlex(re.sub(r"(?<=\S)\|(?=\S)", "/", line), posix=True, punctuation_chars=True)
        lexer.whitespace_split = True
        try:
            tokens = list(lexer)
        except ValueError:
            continue
        command = []
        for token in tokens + ["&&"]:
            if token in ("&&", ";", "|", "&", "||", ">", ">>"):
                if command:
                    out.append(command)
                command = [] if token not in (">", ">>") else None
                continue
            if command is None:
                command = []
                continue
            command.append(token)
    return [c for c in out if c]


def program_of(command):
    """(kind, name, args) of a command: "bin" for build/bin/NAME, "script"
    for tools/... and .ci/run, "outside" for other makers' programs, None
    for an output line."""
    while command and re.match(r"^[A-Z_][A-Z0-9_]*=", command[0]):
        command = command[1:]
    if command and command[0] == "bash":
        command = command[1:]
    if not command:
        return None, None, []
    head = command[0]
    if head.startswith("build/bin/"):
        return "bin", head[len("build/bin/"):], command[1:]
    if head in documented_programs():
        return "bin", head, command[1:]  # a program of tools.md written by its name alone
    if head.startswith("tools/") or head == ".ci/run":
        return "script", head, command[1:]
    if head in OUTSIDE:
        return "outside", head, command[1:]
    return None, None, []


class ManualExamples(unittest.TestCase):
    def setUp(self):
        self.help_text = {}
        self.fixed = fixed_programs()
        self.device = DeviceRoot(self)

    def options_of(self, kind, name):
        if kind == "bin" and name in self.fixed:
            return self.fixed[name]
        key = (kind, name)
        if key not in self.help_text:
            path = os.path.join(BIN, name) if kind == "bin" else os.path.join(ROOT, name)
            r = self.device.run([path, "--help"])
            self.assertEqual(r.returncode, 0, "%s --help: %s" % (name, r.stderr))
            self.help_text[key] = set(OPTION.findall(r.stdout)) | {"--help", "-h"}
        return self.help_text[key]

    def examples(self):
        for manual in MANUALS:
            for block in code_blocks(manual):
                for command in commands(block):
                    yield os.path.relpath(manual, ROOT), command

    def test_examples_name_programs_and_options_that_exist(self):
        seen = 0
        for manual, command in self.examples():
            kind, name, args = program_of(command)
            # wintool runs the program that follows its options.
            while kind == "bin" and any(a.startswith("build/bin/") for a in args):
                at = next(i for i, a in enumerate(args) if a.startswith("build/bin/"))
                self.check(manual, kind, name, args[:at])
                kind, name, args = program_of(args[at:])
            if kind in ("bin", "script"):
                self.check(manual, kind, name, args)
                seen += 1
        self.assertGreater(seen, 100)

    def check(self, manual, kind, name, args):
        where = "%s: %s %s" % (manual, name, " ".join(args))
        path = os.path.join(BIN, name) if kind == "bin" else os.path.join(ROOT, name)
        if kind == "bin" and not os.path.exists(path):
            return  # not built in this configuration (benchmarks, libsnmp-dev)
        self.assertTrue(os.path.exists(path), where + ": no such program")
        known = self.options_of(kind, name)
        for arg in args:
            for option in OPTION.findall(arg.split("=", 1)[0].strip("[]")):
                if arg.startswith(option) or arg.startswith("[" + option):
                    self.assertIn(option, known, where + ": no option " + option)

    def test_examples_that_need_no_device_run(self):
        ran = 0
        outside = all(shutil.which(p) for p in ("zint", "convert"))
        for manual, command in self.examples():
            kind, name, args = program_of(command)
            base = os.path.basename(name or "")
            if kind not in ("bin", "script") or base not in RUNNABLE:
                continue
            if any(PLACEHOLDER.search(a) for a in args) or WAITS_FOR_A_PEER & set(args):
                continue
            if base == "make-frame" and not outside and not os.environ.get("CI"):
                continue
            written = self.outputs(base, args)
            inputs = [a for a in args if re.search(r"\.(txt|widths|reg|png|pgm|jpg)$", a) and a not in written]
            if any(not os.path.exists(os.path.join(self.device.cwd, a)) for a in inputs):
                continue
            path = os.path.join(BIN, name) if kind == "bin" else os.path.join(ROOT, name)
            with self.subTest(manual=manual, example=" ".join(command)):
                r = self.device.run([path] + args)
                self.assertGreaterEqual(r.returncode, 0, r.stderr)
                self.assertLess(r.returncode, 128, r.stderr)
                self.assertNotIn("usage:", r.stderr)
                self.assertNotIn("unknown option", r.stderr)
                ran += 1
        self.assertGreater(ran, 10)

    @staticmethod
    def outputs(program, args):
        """The files an example writes."""
        written = {args[i + 1] for i, a in enumerate(args[:-1]) if a in ("--debug-png", "--out", "--details", "--corners", "--shot")}
        if args and (program == "make-frame" or args[0] == "export"):
            written.add(args[-1])
        return written


def anchor(heading):
    """The anchor a heading gets where the manuals are read (GitHub's rule)."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


class TestingManualIsComplete(unittest.TestCase):
    """testing.md names every fuzz script of tools/ and every benchmark
    built in bin/, so that none is there without a word on what it does."""

    def named(self, section):
        text = read(TESTING_MD)
        start = text.index("\n## " + section + "\n")
        end = text.find("\n## ", start + 1)
        return set(re.findall(r"`([\w-]+)`", text[start:end if end >= 0 else len(text)]))

    def test_every_fuzz_script_is_in_the_fuzzing_list(self):
        named = self.named("Fuzzing")
        scripts = sorted(os.path.basename(p) for p in glob.glob(os.path.join(ROOT, "tools", "fuzz-*")))
        self.assertTrue(scripts)
        for script in scripts:
            with self.subTest(script=script):
                self.assertIn(script, named)

    def test_every_benchmark_built_is_in_the_benchmarks_list(self):
        named = self.named("Benchmarks")
        for name in bench_programs():
            with self.subTest(benchmark=name):
                self.assertIn(name, named)


class ManualLinks(unittest.TestCase):
    def test_links_between_manuals_lead_to_a_file_and_heading(self):
        for manual in MANUALS:
            text = read(manual)
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"^[a-z]+:", target):
                    continue
                with self.subTest(manual=os.path.relpath(manual, ROOT), link=target):
                    path, _, fragment = target.partition("#")
                    path = os.path.normpath(os.path.join(os.path.dirname(manual), path)) if path else manual
                    self.assertTrue(os.path.exists(path), "no file " + path)
                    if fragment:
                        headings = re.findall(r"^#+ (.*)$", read(path), re.M)
                        self.assertIn(fragment, [anchor(h) for h in headings])


if __name__ == "__main__":
    unittest.main()
