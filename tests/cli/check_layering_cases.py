#!/usr/bin/env python3
"""The layering check on a copy of the tree: it passes on the tree as it is,
and fails on each planted upward include, naming the planted file. Given a
build's room-links.txt (--links), it passes on that build and fails on each
planted wrong link or mixed library, naming it; given the build's compiler
and archiver too (--compiler, --ar), on a library of base/ whose object calls
a function only index/ defines, naming the call."""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(ROOT, "tools", "check-layering")
COPIED = ("cmake", "base", "faults", "platform", "index", "listing", "sources", "app", "export", "res", "tests", "fuzz", "bench")

# (folder the file is planted in, the include it holds): every one goes upward
# or sideways, or reaches into a platform's own folder.
UPWARD = [
    ("base", "faults/SeException.h"),
    ("faults", "platform/FaultTypes.h"),
    ("faults", "base/../platform/Console.h"),
    ("platform", "index/IndexFile.h"),
    ("platform/posix", "listing/IndexLister.h"),
    ("index", "listing/IndexLister.h"),
    ("index", "sources/Origin.h"),
    ("listing", "app/CommandLine.h"),
    ("listing", "sources/Origin.h"),
    ("sources", "app/CommandLine.h"),
    ("sources", "listing/EntryText.h"),
    ("sources", "export/Exporter.h"),
    ("app", "sources/Origin.h"),
    ("app", "export/Exporter.h"),
    ("export/record", "export/formats/Writers.h"),
    ("export/record", "export/Exporter.h"),
    ("export/formats", "export/Exporter.h"),
    ("export/formats", "listing/EntryText.h"),
    ("export", "app/CommandLine.h"),
    ("export", "listing/IndexLister.h"),
    ("index", "platform/posix/FaultTypes.h"),
    ("tests/unit", "platform/posix/FaultTypes.h"),
]


# Changes to a build's room-links.txt: (what it plants, the breach named).
# Each library block reads "library T", "source PATH"..., "link T"...
PLANTED_LINKS = [
    ("an index library that links the listing's",
     lambda text: text.replace("library brindlewick_index\n", "library brindlewick_index\nlink brindlewick_listing\n"),
     "library brindlewick_index (index/) links brindlewick_listing (listing/)"),
    ("a base library that links the faults'",
     lambda text: text.replace("library brindlewick_base\n", "library brindlewick_base\nlink brindlewick_faults\n"),
     "library brindlewick_base (base/) links brindlewick_faults (faults/)"),
    ("an app library that links the platform's twice and the listing's",
     lambda text: text.replace("library brindlewick_app\n", "library brindlewick_app\nlink brindlewick_platform\n"),
     None),
    ("a listing library that holds a file of index/",
     lambda text: text.replace("library brindlewick_listing\n", "library brindlewick_listing\nsource index/Planted.cpp\n"),
     "library brindlewick_listing holds the sources of index, listing"),
    ("a library of a folder that is no room",
     lambda text: text + "library brindlewick_planted\nsource planted/Planted.cpp\n",
     "library brindlewick_planted holds planted/, which is no room"),
]


def run_check(root, *extra):
    result = subprocess.run([sys.executable, CHECK, root] + list(extra), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode("utf-8", "replace")


# A call from base/ to a function that only index/ defines: declared where it
# is called, so that no include betrays it, as a header of a low room that
# declares what a room above defines.
PLANTED_CALL = """enum class EFieldDamage : unsigned char;
const char* FieldDamageText(EFieldDamage damage);
const char* PlantedUpwardCall() { return FieldDamageText(static_cast<EFieldDamage>(1)); }
"""


def planted_call_case(temp, text, compiler, archiver):
    """The build's links with one more library of base/, built from
    PLANTED_CALL: the check must name the call and where it is defined."""
    source = os.path.join(temp, "PlantedCall.cpp")
    with open(source, "w", encoding="utf-8") as out:
        out.write(PLANTED_CALL)
    objects = os.path.join(temp, "PlantedCall.o")
    archive = os.path.join(temp, "libbrindlewick_base_planted.a")
    for command in ([compiler, "-c", source, "-o", objects], [archiver, "qc", archive, objects]):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            return ["the planted call: %s failed\n%s" % (command[0], done.stdout.decode("utf-8", "replace"))]
    planted = os.path.join(temp, "room-links-call.txt")
    with open(planted, "w", encoding="utf-8") as out:
        out.write(text + "library brindlewick_base_planted\narchive %s\nsource base/PlantedCall.cpp\n" % archive)
    status, output = run_check(temp, "--links", planted)
    breach = ("library brindlewick_base_planted (base/) calls FieldDamageText(EFieldDamage), "
              "defined in brindlewick_index (index/)")
    if status != 1 or breach not in output:
        return ["a base library that calls into index/: status %d\n%s" % (status, output)]
    return []


def link_cases(temp, links_file, compiler=None, archiver=None):
    """The failures of the planted links (none when all are caught)."""
    failures = []
    with open(links_file, encoding="utf-8") as real:
        text = real.read()
    status, output = run_check(temp, "--links", links_file)
    if status != 0:
        failures.append("the build as it is: status %d\n%s" % (status, output))
    planted = os.path.join(temp, "room-links.txt")
    for what, plant, breach in PLANTED_LINKS:
        changed = plant(text)
        if changed == text:
            failures.append("%s: the build has no such library to plant it in" % what)
            continue
        with open(planted, "w", encoding="utf-8") as out:
            out.write(changed)
        status, output = run_check(temp, "--links", planted)
        # A link the table allows passes: the check judges rooms, not targets.
        expected = 0 if breach is None else 1
        if status != expected or (breach is not None and breach not in output):
            failures.append("%s: status %d\n%s" % (what, status, output))
    if compiler is not None and archiver is not None:
        failures += planted_call_case(temp, text, compiler, archiver)
    return failures


def main():
    options = dict(zip(sys.argv[1::2], sys.argv[2::2]))
    links_file = options.get("--links")
    compiler, archiver = options.get("--compiler"), options.get("--ar")
    failures = []
    cases = len(UPWARD) + 3
    with tempfile.TemporaryDirectory(prefix="layering-") as temp:
        for folder in COPIED:
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(temp, folder))
        status, output = run_check(temp)
        if status != 0:
            failures.append("the tree as it is: status %d\n%s" % (status, output))
        for folder, target in UPWARD:
            planted = os.path.join(temp, folder, "PlantedUpward.cpp")
            with open(planted, "w") as source:
                source.write('#include "%s"\n' % target)
            status, output = run_check(temp)
            os.remove(planted)
            name = "%s/PlantedUpward.cpp:1: %s" % (folder, target)
            if status != 1 or name not in output:
                failures.append("%s: status %d\n%s" % (name, status, output))
        # A folder of code that the table does not name.
        os.makedirs(os.path.join(temp, "planted"))
        with open(os.path.join(temp, "planted", "Planted.cpp"), "w") as source:
            source.write("int planted;\n")
        status, output = run_check(temp)
        shutil.rmtree(os.path.join(temp, "planted"))
        if status != 1 or "planted/ holds code but is no room" not in output:
            failures.append("a folder that is no room: status %d\n%s" % (status, output))
        # A table whose room uses a room above it.
        table = os.path.join(temp, "cmake", "Rooms.cmake")
        with open(table, encoding="utf-8") as original:
            rooms = original.read()
        with open(table, "w", encoding="utf-8") as planted:
            planted.write(rooms.replace("brindlewick_room(faults USES base)", "brindlewick_room(faults USES base index)"))
        status, output = run_check(temp)
        with open(table, "w", encoding="utf-8") as restored:
            restored.write(rooms)
        if status != 1 or "faults/ uses index/, which is not a room below it" not in output:
            failures.append("a room that uses one above it: status %d\n%s" % (status, output))
        if links_file is not None:
            failures += link_cases(temp, links_file, compiler, archiver)
            cases += len(PLANTED_LINKS) + 1 + (compiler is not None and archiver is not None)
    for failure in failures:
        print("FAIL", failure)
    print("%d of %d case(s) failed" % (len(failures), cases))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
