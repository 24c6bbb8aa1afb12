"""Makes Tessark's portable bundle from an installed tree, in the build environment.

    python3.14 packaging/bundle.py STAGE VERSION DIST

STAGE is a `cmake --install --strip` prefix. The bundle, DIST/tessark-VERSION-x86_64.tar.gz,
unpacks to one directory holding the two programs (each a launcher in bin/ and its module
in lib/tessark/), Debian's python3.14 executable that runs them, every shared library they
load down to the C library and its loader, Qt's X11 platform plugin, Python's standard
library with Twisted and its dependencies as compiled bytecode, the theme's fonts, and a
launcher for each program at the top. Nothing in it names an absolute path, so it runs
from wherever it is unpacked; the launchers check that nothing is missing before they
start a program.
"""

import compileall
import os
import py_compile
import re
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

PACKAGING = Path(__file__).resolve().parent
FILES = PACKAGING / "bundle"  # copied in as they are
PYTHON = f"python{sys.version_info.major}.{sys.version_info.minor}"
SYSTEM_PYTHON = Path("/usr/bin") / PYTHON
SYSTEM_STDLIB = Path("/usr/lib") / PYTHON
SYSTEM_DIST_PACKAGES = Path("/usr/lib/python3/dist-packages")
SYSTEM_QT_PLUGINS = Path("/usr/lib/x86_64-linux-gnu/qt6/plugins")
LOADER = "ld-linux-x86-64.so.2"

# The X11 platform, and compose-key input for dead keys and accents.
QT_PLUGINS = [
    "platforms/libqxcb.so",
    "platforminputcontexts/libcomposeplatforminputcontextplugin.so",
]
FONTS = [
    "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationMono-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
]

# What a player's program can never use: the interpreter's own tests and test
# modules, the Tk toolkit and what is built on it, pip's installer, the help
# texts, and the files for building extensions. Nor, in a window with no
# terminal that opens no connection: curses, readline and TLS (hashlib's
# built-in hashes serve without OpenSSL); nor dbm's legacy ndbm backend (its
# default, dbm.sqlite3, serves). Bytecode is made afresh.
STDLIB_PRUNED = {
    "test", "idlelib", "tkinter", "turtle.py", "turtledemo", "ensurepip", "pydoc_data",
    f"config-{sys.version_info.major}.{sys.version_info.minor}-x86_64-linux-gnu",
    "curses", "ssl.py",
    "sitecustomize.py",  # Debian's, pointing at /etc
    "__pycache__",
}
PRUNED_EXTENSIONS = re.compile(
    r"^(_test|_ctypes_test|_xxtestfuzz|xxlimited|xxsubtype|_tkinter|_curses|readline|_ssl|_hashlib|_dbm)")
# The tests of Twisted and its dependencies, and Twisted's SSH, which needs the
# cryptography package (not shipped).
DIST_PACKAGES_PRUNED = {"test", "tests", "__pycache__", "conch"}

LAUNCHER = """#!/bin/sh
# Starts {program} from this bundle, wherever it was unpacked, with the bundle's
# own C library and loader{game_note} rather than the host's.
self=$(readlink -f -- "$0")
here=${{self%/*}}
incomplete() {{
  echo "{program}: this bundle is incomplete: $1 is missing; unpack it again" >&2
  exit 1
}}
case $here in
  *[:\\;]*) echo "{program}: cannot run from a directory whose path holds : or ; ($here)" >&2; exit 1 ;;
esac
[ -r "$here/share/tessark/{program}.needs" ] || incomplete "share/tessark/{program}.needs"
while IFS= read -r need; do
  [ -e "$here/$need" ] || incomplete "$need"
done <"$here/share/tessark/{program}.needs"
{setup}exec "$here/lib/{loader}" --inhibit-cache --library-path "$here/lib" \\
  --argv0 "$0" "$here/bin/{program}" "$@"
"""
GAME_SETUP = """# The bundle holds Qt's X11 platform only (XWayland serves on Wayland desktops).
export QT_PLUGIN_PATH="$here/lib/qt6/plugins" QT_QPA_PLATFORM=xcb
export FONTCONFIG_FILE="$here/etc/fonts/fonts.conf"
unset QT_QPA_PLATFORM_PLUGIN_PATH
"""


def fail(message):
    sys.exit(f"bundle: {message}")


def run(*command, env=None):
    return subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout


def shared_libraries(elf, stand_ins):
    """The libraries that the loader maps for `elf`, by the name it asks for and the file it
    finds; libraries in the directory `stand_ins` take the place of the system's."""
    found = {}
    env = {**os.environ, "LD_LIBRARY_PATH": str(stand_ins)}
    for line in run("ldd", str(elf), env=env).splitlines():
        line = line.strip()
        if "=> not found" in line:
            fail(f"{elf} needs {line.split()[0]}, which is not installed")
        if "=>" in line:
            name, rest = line.split("=>", 1)
            path = rest.split("(")[0].strip()
            if path:
                found[name.strip()] = Path(path)
        elif line.startswith("/"):
            found[LOADER] = Path(line.split()[0])
    return found


def debian_package_of(paths):
    """Owning package of each file, by its real path."""
    owners = {}
    paths = sorted({os.path.realpath(p) for p in paths})
    result = subprocess.run(["dpkg-query", "--search", *paths], capture_output=True, text=True)
    for line in result.stdout.splitlines():
        packages, _, path = line.partition(": ")
        if path in paths:
            for package in packages.split(", "):
                owners.setdefault(path, package.split(":")[0])
    return owners


def installed_packages():
    """Installed package names, and which installed package provides each virtual name."""
    real, provided = set(), {}
    listing = run("dpkg-query", "--show", "--showformat=${Package}\t${Provides}\t${db:Status-Status}\n")
    for line in listing.splitlines():
        package, provides, status = line.split("\t")
        if status != "installed":
            continue
        real.add(package)
        for name in provides.split(","):
            if name.strip():
                provided.setdefault(name.split("(")[0].strip(), package)
    return real, provided


# Debian's Twisted also depends on what its optional extras need (TLS, SSH,
# its own tests); Twisted itself runs without them, and the rooms use none.
TWISTED_EXTRAS = {
    "python3-cryptography", "python3-openssl", "python3-service-identity", "python3-bcrypt",
    "python3-hamcrest",
}


def python_dependencies(root_package):
    """The Python packages `root_package` needs, itself included, from Debian's dependencies."""
    real, provided = installed_packages()
    wanted, queue = set(), [root_package]
    while queue:
        package = queue.pop()
        if package in wanted or package in TWISTED_EXTRAS:
            continue
        wanted.add(package)
        depends = run("dpkg-query", "--show", "--showformat=${Depends}", package)
        for clause in filter(None, (c.strip() for c in depends.split(","))):
            for alternative in clause.split("|"):
                name = alternative.split("(")[0].strip().split(":")[0]
                name = name if name in real else provided.get(name)
                if name:
                    if name.startswith("python3-"):
                        queue.append(name)
                    break
    return sorted(wanted)


def copy(source, target):
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(source, target, follow_symlinks=True)
    os.chmod(target, 0o755 if os.access(source, os.X_OK) else 0o644)


def copy_stdlib(lib):
    target = lib / PYTHON
    for source in sorted(SYSTEM_STDLIB.rglob("*")):
        relative = source.relative_to(SYSTEM_STDLIB)
        if STDLIB_PRUNED & set(relative.parts) or source.suffix == ".pyc":
            continue
        if relative.parts[0] == "lib-dynload" and PRUNED_EXTENSIONS.match(source.name):
            continue
        if source.is_dir():
            (target / relative).mkdir(parents=True, exist_ok=True)
        else:
            copy(source, target / relative)
    return target


def copy_twisted(lib):
    """Twisted and the Python packages it depends on, without their tests."""
    target = lib / "python3" / "dist-packages"
    packages = python_dependencies("python3-twisted")
    for package in packages:
        for line in run("dpkg-query", "--listfiles", package).splitlines():
            source = Path(line)
            if not source.is_relative_to(SYSTEM_DIST_PACKAGES) or not source.is_file():
                continue
            relative = source.relative_to(SYSTEM_DIST_PACKAGES)
            if DIST_PACKAGES_PRUNED & set(relative.parts[:-1]) or source.suffix == ".pyc":
                continue
            copy(source, target / relative)
    return target, packages


def compile_bytecode(*trees):
    # Checked by hash at no time: the bundle may be read-only, copied or moved,
    # and its sources never change, so the first import never compiles.
    for tree in trees:
        ok = compileall.compile_dir(
            tree, quiet=1, workers=2,
            invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)
        if not ok:
            fail(f"some of {tree} does not compile")
    tag = sys.implementation.cache_tag
    for tree in trees:
        for source in tree.rglob("*.py"):
            if not (source.parent / "__pycache__" / f"{source.stem}.{tag}.pyc").exists():
                fail(f"{source} has no bytecode")


def has_debug_info(elf):
    return ".debug_info" in run("readelf", "--section-headers", "--wide", str(elf))


def make_stand_ins(work):
    """Libraries of our own that replace the system's in the bundle, in one directory."""
    stand_ins = work / "stand-ins"
    stand_ins.mkdir(parents=True)
    run("cc", "-O2", "-shared", "-fPIC", "-Wl,-soname,libproxy.so.1",
        f"-Wl,--version-script={PACKAGING / 'direct_proxy.map'}",
        "-o", str(stand_ins / "libproxy.so.1"), str(PACKAGING / "direct_proxy.c"))
    return stand_ins


def copy_libraries(bundle, roots, stand_ins):
    """Every library that the ELF files in `roots` (program -> files) load, in one flat
    directory that the launchers hand to the loader. Gives each program's libraries, as
    paths in the bundle, and the system files they came from."""
    lib = bundle / "lib"
    needs = {program: {f"lib/{LOADER}"} for program in roots}
    origins = []
    for program, elves in roots.items():
        for elf in elves:
            for soname, path in shared_libraries(elf, stand_ins).items():
                if not (lib / soname).exists():
                    copy(path, lib / soname)
                    if path.parent != stand_ins:
                        origins.append(path)
                needs[program].add(f"lib/{soname}")
    for elf in [*lib.glob("*.so*"), *(e for elves in roots.values() for e in elves)]:
        if has_debug_info(elf):
            run("strip", "--strip-debug", str(elf))
    return needs, origins


def write_launchers(bundle, needs):
    (bundle / "share" / "tessark").mkdir(parents=True)
    for program, needed in needs.items():
        (bundle / "share" / "tessark" / f"{program}.needs").write_text(
            "".join(f"{need}\n" for need in sorted(needed)))
        game = program == "tessark"
        launcher = bundle / program
        launcher.write_text(LAUNCHER.format(
            program=program, loader=LOADER, game_note=", Qt plugins and fonts" if game else "",
            setup=GAME_SETUP if game else ""))
        launcher.chmod(0o755)


def copy_notices(bundle, origins, packages):
    """The copyright notice of every Debian package that the bundle holds files of."""
    owners = debian_package_of(origins)
    packages = sorted(set(owners.values()) | set(packages) | {f"lib{PYTHON}-stdlib"})
    seen = {}  # Qt's libraries, for one, share one long notice: it is stored once
    for package in packages:
        notice = Path("/usr/share/doc") / package / "copyright"
        if notice.exists():
            target = bundle / "share" / "doc" / package / "copyright"
            text = notice.read_bytes()
            if text in seen:
                target.parent.mkdir(parents=True)
                os.link(seen[text], target)
            else:
                copy(notice, target)
                seen[text] = target
    return packages


def pack(bundle, dist):
    dist.mkdir(parents=True, exist_ok=True)
    archive = dist / f"{bundle.name}.tar.gz"
    with tarfile.open(archive, "w:gz", compresslevel=9) as tar:
        tar.add(bundle, arcname=bundle.name, filter=owned_by_root)
    files = {(f.stat().st_ino, f.stat().st_size) for f in bundle.rglob("*") if f.is_file()}
    return archive, sum(size for _, size in files)


def main():
    if len(sys.argv) != 4:
        fail("usage: bundle.py STAGE VERSION DIST")
    stage, version, dist = Path(sys.argv[1]).resolve(), sys.argv[2], Path(sys.argv[3]).resolve()
    work = stage.parent / "bundle"
    shutil.rmtree(work, ignore_errors=True)
    bundle = work / f"tessark-{version}-x86_64"
    lib = bundle / "lib"
    programs = {name: bundle / "bin" / name for name in ("tessark", "tessark-judge")}
    origins = []  # files taken from the system, for their notices

    # Each program is a launcher and a module that the bundle's python3.14 loads.
    modules = {name: lib / "tessark" / f"{name}-program.so" for name in programs}
    python = bundle / "bin" / PYTHON
    for name, program in programs.items():
        copy(stage / "bin" / name, program)
        installed = sorted(stage.glob(f"lib*/**/tessark/{modules[name].name}"))
        if not installed:
            fail(f"{modules[name].name} is not installed in {stage}")
        copy(installed[0], modules[name])
    copy(SYSTEM_PYTHON, python)
    origins.append(SYSTEM_PYTHON)
    for page in (stage / "share" / "man").rglob("*.[16]"):
        copy(page, bundle / "share" / "man" / page.relative_to(stage / "share" / "man"))

    # The editor's colours, where the game looks for them beside its loader.
    module = lib / "tessark" / "tessark_highlighting.so"
    copy(next((stage / "lib").rglob("tessark/tessark_highlighting.so")), module)

    plugins = []
    for plugin in QT_PLUGINS:
        plugins.append(lib / "qt6" / "plugins" / plugin)
        copy(SYSTEM_QT_PLUGINS / plugin, plugins[-1])
        origins.append(SYSTEM_QT_PLUGINS / plugin)
    copy(FILES / "qt.conf", lib / "qt.conf")

    stdlib = copy_stdlib(lib)
    dist_packages, python_packages = copy_twisted(lib)
    compile_bytecode(stdlib, dist_packages)
    extensions = sorted(stdlib.rglob("*.so")) + sorted(dist_packages.rglob("*.so"))
    needs, libraries = copy_libraries(bundle, {
        "tessark-judge": [programs["tessark-judge"], modules["tessark-judge"], python, *extensions],
        "tessark": [programs["tessark"], modules["tessark"], python, *extensions, *plugins, module],
    }, make_stand_ins(work))
    origins += libraries

    for font in FONTS:
        copy(font, bundle / "share" / "fonts" / Path(font).name)
        origins.append(Path(font))
    copy(FILES / "fonts.conf", bundle / "etc" / "fonts" / "fonts.conf")

    # A bundle missing a directory of the interpreter's library fails at start,
    # by name, rather than at the first import that needs it.
    python_dirs = [
        str(d.relative_to(bundle)) for tree in (stdlib, dist_packages)
        for d in [tree, *tree.rglob("*")] if d.is_dir() and d.name != "__pycache__"]
    for name, program in programs.items():
        needs[name].update([str(program.relative_to(bundle)), str(modules[name].relative_to(bundle)),
                            str(python.relative_to(bundle)), *python_dirs])
    needs["tessark"].update(str(p.relative_to(bundle)) for p in [*plugins, module])
    needs["tessark"].update(
        ["lib/qt.conf", "etc/fonts/fonts.conf", *(f"share/fonts/{Path(f).name}" for f in FONTS)])
    write_launchers(bundle, needs)
    (bundle / "README").write_text((FILES / "README.in").read_text().replace("@VERSION@", version))
    packages = copy_notices(bundle, origins, python_packages)

    archive, unpacked = pack(bundle, dist)
    print(f"{archive}: {archive.stat().st_size / 2**20:.1f} MB packed, "
          f"{unpacked / 2**20:.1f} MB unpacked, files from {len(packages)} Debian packages")


def owned_by_root(info):
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    return info


if __name__ == "__main__":
    main()
