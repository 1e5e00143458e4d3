#!/usr/bin/python3
"""Runs Kestrune.exe (built for the demo product) the way a player meets it,
against a local distribution server, and tells what happened. Called by
scripts/demo, which sets up and builds first.

    demo_run.py --kestrune Kestrune.exe --installer fake_installer.exe --work DIR

On a display ($DISPLAY) the window appears there; close it whenever you
like. Without one, it runs on a virtual screen and screenshots of the window
are saved into DIR/screenshots.

The machine starts without the product, so the first run downloads the
manifest and the installer (40 MiB, in several ranges at once, held to a
speed that leaves time to watch), runs the installer and then the installed
launcher. A second run then finds the product installed and starts its
launcher at once, without a window.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_support import (  # noqa: E402
    INSTALLER_NAME, WINDOW_HEIGHT, WINDOW_WIDTH, DistributionServer, Failure, Rates, Screen, VirtualScreen,
    WindowReader, WinePrefix, artwork_path, installer_payload, manifest, read_product, wait_exit)

INSTALLER_SIZE = 40 * 1024 * 1024
RATE_PER_CONNECTION = "1m"  # nginx size syntax


def say(text=""):
    print(f"demo: {text}" if text else "", flush=True)


def display_usable():
    display = os.environ.get("DISPLAY")
    if not display:
        return False
    return subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0


class Demo:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.shots = os.path.join(self.work, "screenshots")
        self.product = read_product()
        self.x = None
        self.server = None
        self.wine = None

    def close(self):
        if self.wine is not None:
            self.wine.kill_server()
        if self.server is not None:
            self.server.stop()
        if self.x is not None:
            self.x.stop()

    def run(self):
        on_display = display_usable() and not self.args.virtual
        if on_display:
            display, size = os.environ["DISPLAY"], None
            say(f"showing the window on your display {display}")
        else:
            self.x = VirtualScreen()
            display, size = self.x.display, self.x.size
            shutil.rmtree(self.shots, ignore_errors=True)
            os.makedirs(self.shots)
            say(f"no display: running on a virtual screen ({display}), screenshots go to {self.shots}")

        url = self.product["control_file_url"]
        self.server = DistributionServer(self.work, url)
        installer = installer_payload(self.args.installer, INSTALLER_SIZE)
        self.server.publish(manifest(installer), installer)
        self.server.start(Rates(installer=RATE_PER_CONNECTION))
        say(f"distribution server: {url} (nginx, a certificate made for this run), "
            f"installer {len(installer) // (1024 * 1024)} MiB, "
            f"at most {RATE_PER_CONNECTION} per second per connection")

        say(f"Wine prefix {self.args.prefix} (made on first use, which takes a minute)")
        self.wine = WinePrefix(self.args.prefix, display, size or (0, 0), self.product["uninstall_key"],
                               own_desktop=not on_display)
        self.wine.uninstall()
        say("the product is not installed; starting Kestrune.exe")
        say()

        started = time.monotonic()
        offset = self.server.log_size()
        process = self.wine.start(self.args.kestrune)
        shots = self.watch(process, Screen(display), size) if not on_display else []
        code = wait_exit(process, 600)
        took = time.monotonic() - started
        if code is None:
            process.kill()
            raise Failure("Kestrune.exe did not end within 10 minutes")
        self.report_first_run(code, took, offset, len(installer), shots)

        if not self.wine.installed_location():
            return 0 if code == 0 else 1
        say()
        say("running Kestrune.exe again: the product is installed now")
        self.wine.clear_record()
        offset = self.server.log_size()
        started = time.monotonic()
        process = self.wine.start(self.args.kestrune)
        code = wait_exit(process, 120)
        took = time.monotonic() - started
        launched = self.wait_record(["launcher"])
        asked = len(self.server.requests_since(offset))
        say(f"  exit code {code} after {took:.1f} s; installed launcher started: {'yes' if launched else 'no'}; "
            f"requests to the server: {asked}; no window was shown")
        return 0 if code == 0 else 1

    def watch(self, process, screen, size):
        """Screenshots of the window while it is up, one a second."""
        reader = WindowReader(size, artwork_path())
        origin = reader.centred_origin()
        saved = []
        last = 0.0
        while process.poll() is None:
            shot = screen.shot()
            if reader.shows_window_at(shot, origin) and time.monotonic() - last >= 1.0:
                last = time.monotonic()
                name = os.path.join(self.shots, f"window-{len(saved) + 1:02d}.png")
                shot.crop((origin[0], origin[1], origin[0] + WINDOW_WIDTH, origin[1] + WINDOW_HEIGHT)).save(name)
                saved.append(name)
            time.sleep(0.1)
        return saved

    def wait_record(self, expected, timeout=15):
        deadline = time.monotonic() + timeout
        while self.wine.record() != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.wine.record() == expected

    def report_first_run(self, code, took, offset, size, shots):
        requests = self.server.requests_since(offset)
        manifest_fetched = any(r.startswith("GET ") and "latest.yml" in r and s in (200, 206)
                               for r, s, _ in requests)
        ranges = [(r, s, n) for r, s, n in requests if r.startswith("GET ") and INSTALLER_NAME in r]
        sent = sum(n for _, s, n in ranges if s in (200, 206))
        ran = self.wine.record()
        if "installer" in ran:
            self.wait_record(["installer", "launcher"])
            ran = self.wine.record()
        location = self.wine.installed_location()
        say(f"  Kestrune.exe ended with exit code {code} after {took:.1f} s")
        say(f"  control file fetched: {'yes' if manifest_fetched else 'no'}; installer: {sent} of {size} bytes "
            f"sent in {len(ranges)} range request(s)")
        say(f"  installer started: {'yes' if 'installer' in ran else 'no'}; "
            f"installed launcher started: {'yes' if 'launcher' in ran else 'no'}")
        if location:
            say(f"  product registered, InstallLocation = {location}")
        elif os.path.exists(os.path.join(self.wine.temp, "CV-" + INSTALLER_NAME + ".weftidx")):
            say("  the window was closed during the download: the next run resumes it")
        else:
            say("  the product was not installed")
        if shots:
            say(f"  {len(shots)} screenshots of the window: {os.path.dirname(shots[0])}")
        say(f"  the launcher's log: {os.path.join(self.wine.temp, 'kestrune.log')}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kestrune", required=True)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--prefix", default=os.path.join(os.path.expanduser("~"), ".cache", "kestrune",
                                                          "wineprefix-demo"))
    parser.add_argument("--virtual", action="store_true", help="use a virtual screen even when there is a display")
    args = parser.parse_args()
    demo = Demo(args)
    try:
        return demo.run()
    except Failure as failure:
        say(f"FAILED: {failure}")
        return 1
    finally:
        demo.close()


if __name__ == "__main__":
    sys.exit(main())
