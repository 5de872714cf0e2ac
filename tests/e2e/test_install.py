#!/usr/bin/env python3
"""What `cmake --install` puts into a scratch root, and the installed shell started as its
desktop entry says: under X11 its window class is the entry's StartupWMClass, under Wayland its
app id is the entry's name (what a dock matches to show the icon)."""
import configparser
import os
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

ROOT = os.path.join(e2e.TEST_DIR or "/tmp", "install-root")
APP_ID = "velto-hearthline"
ENTRY = f"share/applications/{APP_ID}.desktop"
# hicolor size folder -> the bundle icon it comes from
ICONS = {"32x32": "32x32.png", "128x128": "128x128.png", "256x256": "128x128@2x.png"}
EXPECTED = {f"bin/{APP_ID}", ENTRY} | {f"share/icons/hicolor/{s}/apps/{APP_ID}.png" for s in ICONS}

_installed = None


def install():
    """Installs the build tree into ROOT once; the paths installed, relative to ROOT."""
    global _installed
    if _installed is None:
        e2e.require_bin()
        shutil.rmtree(ROOT, ignore_errors=True)
        p = subprocess.run(["cmake", "--install", e2e.BUILD_DIR, "--prefix", ROOT],
                           capture_output=True, text=True)
        e2e.check(p.returncode == 0, f"cmake --install failed:\n{p.stdout}{p.stderr}")
        paths = re.findall(r"^-- (?:Installing|Up-to-date): (.*)$", p.stdout, re.M)
        outside = [x for x in paths if not x.startswith(ROOT + "/")]
        e2e.check(not outside, f"installed outside the prefix: {outside}")
        _installed = {os.path.relpath(x, ROOT) for x in paths}
    return _installed


def entry():
    install()
    cp = configparser.RawConfigParser(delimiters=("=",), interpolation=None)
    cp.optionxform = str
    e2e.check(cp.read(os.path.join(ROOT, ENTRY), encoding="utf-8"), f"no {ENTRY} installed")
    e2e.check(cp.has_section("Desktop Entry"), f"{ENTRY} has no [Desktop Entry] group")
    return dict(cp["Desktop Entry"])


def installed_program():
    """The file that the entry's Exec starts, found on a PATH that has the prefix's bin first."""
    exe = entry()["Exec"].split()[0]
    found = shutil.which(exe, path=os.pathsep.join([os.path.join(ROOT, "bin"), os.environ["PATH"]]))
    e2e.check(found is not None, f"Exec program {exe!r} not found")
    return found


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    e2e.check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def test_installs_the_program_its_entry_and_three_icons_and_nothing_else():
    files = install()
    e2e.check_eq(sorted(files), sorted(EXPECTED), "installed files")
    exe = os.path.join(ROOT, "bin", APP_ID)
    e2e.check(os.access(exe, os.X_OK), f"{exe} is not executable")
    with open(exe, "rb") as f:
        e2e.check_eq(f.read(4), b"\x7fELF", "start of the installed program")


def test_desktop_entry_is_valid_and_names_what_was_installed():
    install()
    p = subprocess.run(["desktop-file-validate", os.path.join(ROOT, ENTRY)], capture_output=True, text=True)
    e2e.check(p.returncode == 0 and not (p.stdout + p.stderr).strip(),
              f"desktop-file-validate (status {p.returncode}):\n{p.stdout}{p.stderr}")
    e = entry()
    e2e.check_eq(e.get("Type"), "Application", "Type")
    e2e.check_eq(e.get("Exec"), APP_ID, "Exec")
    e2e.check_eq(installed_program(), os.path.join(ROOT, "bin", APP_ID), "program that Exec starts")
    e2e.check_eq(e.get("Icon"), APP_ID, "Icon")
    e2e.check_eq(e.get("StartupWMClass"), "Velto-hearthline", "StartupWMClass")
    e2e.check_eq(e.get("Terminal"), "false", "Terminal")


def test_icons_are_the_bundle_icons_at_their_sizes():
    install()
    for size, source in ICONS.items():
        path = os.path.join(ROOT, "share/icons/hicolor", size, "apps", entry()["Icon"] + ".png")
        w, h = (int(x) for x in size.split("x"))
        e2e.check_eq(png_size(path), (w, h), f"pixels of the {size} icon")
        with open(path, "rb") as a, open(os.path.join(e2e.SOURCE_DIR, "desktop-icons", source), "rb") as b:
            e2e.check(a.read() == b.read(), f"the {size} icon is not desktop-icons/{source}")


def test_installed_shell_under_x11_has_the_entrys_window_class():
    e2e.require_env()
    program = installed_program()
    n = e2e.report_count()
    with e2e.Shell(binary=program) as shell:
        rep = e2e.wait_report({"kind": "load", "page": "panel"}, 40, n, shell)
        e2e.check_eq(rep["invoke"], "function", "the shell's page API in the panel")
        wid = shell.wait_window()
        out = subprocess.run(["xprop", "-id", str(wid), "WM_CLASS"], capture_output=True, text=True).stdout
        m = re.search(r'= "([^"]*)", "([^"]*)"', out)
        e2e.check(m is not None, f"no WM_CLASS: {out!r}")
        e2e.check_eq(m.group(2), entry()["StartupWMClass"], "window class against StartupWMClass")
        e2e.check_eq(m.group(1), APP_ID, "window class instance")


def test_installed_shell_under_wayland_sends_the_entrys_name_as_app_id():
    e2e.require_env()
    program = installed_program()
    runtime = os.environ["XDG_RUNTIME_DIR"]
    socket = f"wl-install-{os.getpid()}"
    # Headless: no display needed and no seat, which this check does not need.
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--use-pixman", "--width=1280",
                               "--height=800", f"--socket={socket}", "--no-config"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        e2e.wait_until(lambda: os.path.exists(os.path.join(runtime, socket)) or weston.poll() is not None,
                       15, "the weston socket")
        e2e.check(weston.poll() is None, f"weston exited ({weston.returncode})")
        n = e2e.report_count()
        env = {"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": socket, "DISPLAY": None, "WAYLAND_DEBUG": "client"}
        with e2e.Shell(binary=program, env=env) as shell:
            line = shell.wait_stderr(r"xdg_toplevel@\d+\.set_app_id\(", 30)
            app_id = re.search(r'set_app_id\("([^"]*)"\)', line).group(1)
            stem = os.path.basename(ENTRY)[: -len(".desktop")]
            e2e.check_eq(app_id, stem, "app id against the desktop entry's name")
            e2e.wait_report({"kind": "load", "page": "panel"}, 40, n, shell)
    finally:
        weston.terminate()
        try:
            weston.wait(10)
        except subprocess.TimeoutExpired:
            weston.kill()
            weston.wait(5)


if __name__ == "__main__":
    e2e.run_tests(globals())
