#!/usr/bin/python3
"""Kestrune.exe end to end under Wine, used the way a person uses it.

    run_e2e.py --kestrune KestruneDemo.exe --installer fake_installer.exe [--work DIR]

A virtual X screen (Xvfb), Wine's own desktop on it, the demo product's
distribution server (nginx with HTTPS on the product's address, a
certificate made for the run), and the stand-in installer. The mouse is
moved and pressed with xdotool; what the window shows is read from
screenshots: its place (the artwork's pixels), the bar's track and fill
colours, the white pixels and the words (tesseract) of the status line.

Runs, in order (each but the second starts from a machine without the
product):
  1. not installed: centred window, waiting text, growing bar with progress
     texts, the installer runs, then the installed launcher; exit 0
  2. installed: the installed launcher starts, no window ever, exit 0
  3. a manifest without a usable "path:" line: the error stays on screen;
     the minimise button minimises the window
  4. a tampered installer: not started, the error is shown
  5. drag by (+100, -50) moves the window exactly that far; the close
     button ends the process within a second while the installer
     downloads, leaving the temporary and index files; the next run resumes
"""

import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_support import (  # noqa: E402
    BAR, CLOSE_BOX, INSTALLER_NAME, MINIMISE_BOX, WINDOW_HEIGHT, WINDOW_WIDTH, DistributionServer, Failure, Rates,
    Screen, VirtualScreen, WindowReader, WinePrefix, artwork_path, installer_payload, log, make_work_dir, manifest,
    read_product, says, wait_exit)

INSTALLER_SIZE = 6 * 1024 * 1024
BAR_WIDTH = BAR[2] - BAR[0]
LOCAL_INSTALLER = "CV-" + INSTALLER_NAME


def centre(box, origin):
    return (origin[0] + (box[0] + box[2]) // 2, origin[1] + (box[1] + box[3]) // 2)


class Runs:
    def __init__(self, args):
        self.work = make_work_dir(args.work)
        self.shots = os.path.join(self.work, "screenshots")
        shutil.rmtree(self.shots, ignore_errors=True)
        os.makedirs(self.shots)
        self.kestrune = os.path.abspath(args.kestrune)
        self.exe_name = os.path.basename(self.kestrune)
        self.installer = installer_payload(args.installer, INSTALLER_SIZE)
        product = read_product()
        self.failures = []
        self.x = None
        self.server = None
        self.wine = None
        self.process = None
        try:
            self.x = VirtualScreen()
            self.screen = Screen(self.x.display)
            self.reader = WindowReader(self.x.size, artwork_path())
            self.origin = self.reader.centred_origin()
            self.server = DistributionServer(self.work, product["control_file_url"])
            self.server.start()
            log(f"e2e: screen {self.x.display} {self.x.size[0]}x{self.x.size[1]}, server on port {self.server.port}")
            self.wine = WinePrefix(args.prefix, self.x.display, self.x.size, product["uninstall_key"])
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
        if self.wine is not None:
            self.wine.kill_server()
        if self.server is not None:
            self.server.stop()
        if self.x is not None:
            self.x.stop()

    # -- helpers -----------------------------------------------------------

    def check(self, condition, what):
        if not condition:
            raise Failure(what)

    def save(self, shot, name, origin=None):
        shot.save(os.path.join(self.shots, name + ".png"))
        if origin is not None:
            shot.crop((origin[0], origin[1], origin[0] + WINDOW_WIDTH, origin[1] + WINDOW_HEIGHT)).save(
                os.path.join(self.shots, name + "-window.png"))

    def start(self):
        self.process = self.wine.start(self.kestrune)
        return self.process

    def wait_window(self, timeout=60):
        """The first screenshot that shows the window at the centre."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            shot = self.screen.shot()
            if self.reader.shows_window_at(shot, self.origin):
                return shot
            if self.process.poll() is not None:
                raise Failure(f"the program ended ({self.process.returncode}) without showing its window centred")
            time.sleep(0.1)
        self.save(self.screen.shot(), "no-window")
        raise Failure(f"no window at the centre {self.origin} after {timeout} s")

    def wait_status(self, phrase, timeout=60):
        """Reads the status line until it says `phrase`."""
        deadline = time.monotonic() + timeout
        text = ""
        while time.monotonic() < deadline:
            shot = self.screen.shot()
            if self.reader.shows_window_at(shot, self.origin) and self.reader.text_pixels(shot, self.origin):
                text = self.reader.read_status(shot, self.origin, self.work)
                if says(text, phrase):
                    return shot, text
            if self.process.poll() is not None:
                break
            time.sleep(0.3)
        raise Failure(f"the status line never said {phrase!r} (last read: {text!r})")

    def status_is_centred(self, shot, origin):
        xs = self.reader.text_pixels(shot, origin)
        if not xs:
            return False
        middle = (min(xs) + max(xs)) / 2
        return abs(middle - BAR_WIDTH / 2) <= 12

    def installer_bytes_since(self, offset):
        path = "/" + INSTALLER_NAME
        return sum(size for request, status, size in self.server.requests_since(offset)
                   if request.startswith("GET ") and path in request and status in (200, 206))

    def expect_record(self, expected, what):
        """The programs started end on their own, after Kestrune may have:
        give their record a moment to be complete."""
        deadline = time.monotonic() + 15
        while self.wine.record() != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        record = self.wine.record()
        self.check(record == expected, f"{what}; ran: {record}")

    def finish(self, timeout, what):
        code = wait_exit(self.process, timeout)
        self.check(code is not None, f"{what}: the program did not end within {timeout} s")
        self.check(code == 0, f"{what}: exit code {code}, not 0")

    # -- the runs ------------------------------------------------------------

    def run_not_installed(self):
        self.wine.uninstall()
        # A slow control file keeps the waiting text up long enough to read.
        self.server.set_rates(Rates(manifest="60", installer="1m"))
        self.server.publish(manifest(self.installer), self.installer)
        self.start()
        shot = self.wait_window()
        self.save(shot, "1-waiting", self.origin)
        self.check(self.reader.bar_fill(shot, self.origin) == 0, "before any report the bar is not the bare track")
        text = self.reader.read_status(shot, self.origin, self.work)
        self.check(says(text, "Prepare to download") and says(text, "please wait"),
                   f"the waiting text is not shown (read: {text!r})")
        self.check(self.status_is_centred(shot, self.origin), "the waiting text is not centred")

        fills = []
        progress_text = None
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and self.process.poll() is None:
            shot = self.screen.shot()
            if not self.reader.shows_window_at(shot, self.origin):
                if fills:
                    break  # hidden: the installer is being started
                time.sleep(0.1)
                continue
            fill = self.reader.bar_fill(shot, self.origin)
            self.check(fill is not None, "the bar is not a clean run of fill and track colours")
            if 0 < fill < BAR_WIDTH and (not fills or fill != fills[-1]):
                if (not fills or fills[-1] < BAR_WIDTH // 2) and fill >= BAR_WIDTH // 2:
                    self.save(shot, "1-halfway", self.origin)
                fills.append(fill)
                if progress_text is None:
                    progress_text = self.reader.read_status(shot, self.origin, self.work)
                    xs = self.reader.text_pixels(shot, self.origin)
                    self.save(shot, "1-progress", self.origin)
                    self.check(xs and min(xs) < 30 and max(xs) > BAR_WIDTH - 30,
                               "the progress texts do not reach both ends of the status line")
            time.sleep(0.15)
        log(f"  bar fills seen: {fills}; progress line read: {progress_text!r}")
        self.check(len(fills) >= 2, "the bar was not seen growing")
        self.check(fills == sorted(fills), f"the bar shrank: {fills}")
        self.check(progress_text is not None and "ETA" in progress_text and " of " in progress_text
                   and "/s" in progress_text, f"the progress texts are not shown (read: {progress_text!r})")
        self.finish(90, "not installed")
        self.expect_record(["installer", "launcher"], "expected the installer, then the launcher")
        self.check(self.wine.installed_location() is not None, "the product is not registered after the installer")

    def run_installed(self):
        self.wine.clear_record()
        offset = self.server.log_size()
        self.start()
        deadline = time.monotonic() + 60
        shots = 0
        while self.process.poll() is None and time.monotonic() < deadline:
            shot = self.screen.shot()
            shots += 1
            self.check(self.reader.find_window(shot, [self.origin]) is None, "the window was shown")
        self.finish(5, "installed")
        log(f"  screenshots while it ran: {shots}")
        self.expect_record(["launcher"], "expected only the launcher")
        requests = self.server.requests_since(offset)
        self.check(not requests, f"an installed product still asked the server: {requests}")

    def run_invalid_manifest(self):
        self.wine.uninstall()
        self.server.set_rates(Rates())
        self.server.publish(manifest(self.installer, path=None), self.installer)
        self.start()
        self.wait_window()
        shot, text = self.wait_status("ERROR: Invalid config file!")
        self.save(shot, "3-invalid-config", self.origin)
        self.check(self.status_is_centred(shot, self.origin), "the error is not centred")
        self.check(self.reader.bar_fill(shot, self.origin) == 0, "the bar moved without an installer download")
        # It stays: later paints show the same line.
        time.sleep(2)
        later = self.screen.shot()
        box = (self.origin[0], self.origin[1] + 200, self.origin[0] + WINDOW_WIDTH, self.origin[1] + 240)
        self.check(later.crop(box).tobytes() == shot.crop(box).tobytes(), "the error line did not stay")

        # Wine's desktop, like Windows without a task bar, parks a minimised
        # window as a small bar in its bottom-left corner.
        parked = (20, later.height - 8)
        desktop = later.getpixel(parked)
        self.screen.click_at(*centre(MINIMISE_BOX, self.origin))
        deadline = time.monotonic() + 10
        while True:
            shot = self.screen.shot()
            if not self.reader.shows_window_at(shot, self.origin) and shot.getpixel(parked) != desktop:
                break
            self.check(time.monotonic() < deadline, "the minimise button did not minimise the window")
            time.sleep(0.1)
        self.save(shot, "3-minimised")
        self.check(self.process.poll() is None, "minimising ended the program")
        self.wine.close_windows_of(self.exe_name)
        self.finish(10, "invalid manifest, closed while minimised")

    def run_tampered_installer(self):
        self.wine.uninstall()
        self.server.set_rates(Rates(installer="1m"))
        tampered = bytearray(self.installer)
        tampered[-100] ^= 0xFF
        self.server.publish(manifest(self.installer), bytes(tampered))
        self.start()
        self.wait_window()
        shot, text = self.wait_status("ERROR: Installer verification failed!")
        self.save(shot, "4-tampered", self.origin)
        self.check(self.status_is_centred(shot, self.origin), "the error is not centred")
        self.check(self.wine.record() == [], f"a tampered installer was started: {self.wine.record()}")
        self.check(not os.path.exists(os.path.join(self.wine.temp, LOCAL_INSTALLER)),
                   "the tampered installer was left in the temporary folder")
        self.screen.click_at(*centre(CLOSE_BOX, self.origin))
        self.finish(10, "tampered installer, closed")

    def run_drag_close_resume(self):
        self.wine.uninstall()
        self.server.set_rates(Rates(installer="40k"))
        self.server.publish(manifest(self.installer), self.installer)
        offset = self.server.log_size()
        self.start()
        self.wait_window()
        deadline = time.monotonic() + 60
        while not (self.reader.bar_fill(self.screen.shot(), self.origin) or 0) > 0:
            self.check(time.monotonic() < deadline and self.process.poll() is None, "the download never started")
            time.sleep(0.2)

        grab = (self.origin[0] + 150, self.origin[1] + 60)
        self.screen.drag(grab, (100, -50))
        moved = (self.origin[0] + 100, self.origin[1] - 50)
        time.sleep(0.3)
        shot = self.screen.shot()
        self.save(shot, "5-dragged", moved)
        self.check(self.reader.shows_window_at(shot, moved) and not self.reader.shows_window_at(shot, self.origin),
                   f"the window is not exactly at {moved} after the drag")
        fill = self.reader.bar_fill(shot, moved)
        self.check(fill is not None and 0 < fill < BAR_WIDTH, f"the installer is not downloading (bar fill {fill})")

        clicked = self.screen.click_at(*centre(CLOSE_BOX, moved))
        code = wait_exit(self.process, 10)
        elapsed = time.monotonic() - clicked
        log(f"  closed while downloading: ended {elapsed:.2f} s after the click, exit code {code}")
        self.check(code == 0, f"closing: exit code {code}")
        self.check(elapsed <= 1.0, f"closing took {elapsed:.2f} s")
        for suffix in (".weft", ".weftidx"):
            self.check(os.path.exists(os.path.join(self.wine.temp, LOCAL_INSTALLER + suffix)),
                       f"no {LOCAL_INSTALLER + suffix} left to resume from")
        self.check(not os.path.exists(os.path.join(self.wine.temp, LOCAL_INSTALLER)), "the download completed")
        self.check(self.wine.record() == [], "something was started after closing")
        first = self.installer_bytes_since(offset)

        self.server.set_rates(Rates(installer="2m"))
        offset = self.server.log_size()
        self.start()
        self.finish(120, "resumed run")
        second = self.installer_bytes_since(offset)
        log(f"  installer bytes sent: {first} before closing, {second} after, of {len(self.installer)}")
        self.check(first >= 100_000, f"too little was downloaded before closing ({first} bytes) to tell a resume")
        self.check(second <= len(self.installer) - first // 2, "the next run started over instead of resuming")
        self.expect_record(["installer", "launcher"], "the resumed run did not install and launch")

    def run_all(self, only):
        runs = [
            ("1 not installed", self.run_not_installed),
            ("2 installed", self.run_installed),
            ("3 invalid manifest, minimise", self.run_invalid_manifest),
            ("4 tampered installer", self.run_tampered_installer),
            ("5 drag, close while downloading, resume", self.run_drag_close_resume),
        ]
        for name, run in runs:
            if only and name.split()[0] not in only:
                continue
            log(f"e2e run {name}")
            started = time.monotonic()
            try:
                run()
                log(f"  passed ({time.monotonic() - started:.1f} s)")
            except Failure as failure:
                self.failures.append(f"{name}: {failure}")
                log(f"  FAILED: {failure}")
                self.save(self.screen.shot(), "failed-" + name.split()[0])
                log("  the launcher's log ends with:\n" + self.wine.log_tail())
            finally:
                if self.process is not None and self.process.poll() is None:
                    self.wine.close_windows_of(self.exe_name)
                    if wait_exit(self.process, 10) is None:
                        self.process.kill()
                        self.wine.kill_server()
                self.process = None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kestrune", required=True, help="Kestrune built for the demo product")
    parser.add_argument("--installer", required=True, help="the stand-in installer")
    parser.add_argument("--work", help="folder for the server, screenshots and OCR crops")
    parser.add_argument("--prefix", default=os.path.join(os.path.expanduser("~"), ".cache", "kestrune",
                                                          "wineprefix-e2e"),
                        help="Wine prefix of the end-to-end runs (made on first use)")
    parser.add_argument("--only", nargs="*", default=[], help="run numbers to run (default: all)")
    args = parser.parse_args()

    runs = Runs(args)
    try:
        runs.run_all(args.only)
    finally:
        runs.close()
    log(f"e2e: screenshots in {runs.shots}")
    if runs.failures:
        log("e2e: FAILED\n  " + "\n  ".join(runs.failures))
        return 1
    log("e2e: all runs passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
