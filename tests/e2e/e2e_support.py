"""What the end-to-end runs and scripts/demo share: a virtual X screen, the
local HTTPS distribution server of the demo product, a Wine prefix of their
own, and reading the window off the screen.

Nothing here knows Kestrune's code; it looks at the screen, the files and the
registry as a person (or an installer) would.
"""

import base64
import hashlib
import io
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse
from dataclasses import dataclass

from PIL import Image

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
DEMO_PRODUCT = os.path.join(ROOT, "product", "demo", "product.conf")
NGINX = "/usr/sbin/nginx"

WINDOW_WIDTH, WINDOW_HEIGHT = 570, 280
BAR = (55, 200, 515, 210)        # left, top, right, bottom in the window
TEXT = (55, 215, 515, 235)
CLOSE_BOX = (544, 10, 560, 26)
MINIMISE_BOX = (512, 10, 528, 26)
TRACK_RGB = (0x1E, 0x1F, 0x21)
FILL_RGB = (0xFC, 0xB0, 0x04)
# The artwork above the bar never changes: where the screen shows exactly
# these rows of the product's background, the window is.
STATIC_ROWS = (30, 185)

INSTALLER_NAME = "CorvessaSetup.exe"
LAUNCHER_NAME = "Corvessa Launcher.exe"
INSTALL_FOLDER = "CorvessaDemo"            # under %LOCALAPPDATA%, made by the stand-in installer
RECORD_NAME = "CorvessaDemo-record.txt"    # its record of what ran


class Failure(Exception):
    pass


def log(text):
    print(text, flush=True)


def read_product(path=DEMO_PRODUCT):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if re.match(r"^\s*(#|$)", line):
                continue
            key, _, value = line.partition("=")
            values[key.strip()] = value.strip()
    return values


def artwork_path(product_conf=DEMO_PRODUCT):
    values = read_product(product_conf)
    folder = os.path.dirname(product_conf)
    art = values.get("artwork_dir", "")
    if art:
        folder = os.path.normpath(os.path.join(folder, art))
    return os.path.join(folder, values.get("background_image", "background.png"))


# ---------------------------------------------------------------------------
# X screen


class VirtualScreen:
    """Xvfb on a display number it picks itself."""

    def __init__(self, width=1280, height=800):
        self.size = (width, height)
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise Failure("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Screen:
    """Screenshots and the mouse on one X display."""

    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)

    def shot(self):
        data = subprocess.run(["import", "-display", self.display, "-window", "root", "png:-"],
                              check=True, capture_output=True).stdout
        return Image.open(io.BytesIO(data)).convert("RGB")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *[str(a) for a in args]], check=True, env=self.env)

    def move(self, x, y):
        self.xdotool("mousemove", x, y)

    def click_at(self, x, y):
        """Clicks at (x, y); returns the monotonic time just before the
        press."""
        # The window acts on where the pointer last moved: arrive first, from
        # a point beside the target, then press.
        self.move(x - 6, y + 6)
        time.sleep(0.15)
        self.move(x, y)
        time.sleep(0.25)
        pressed = time.monotonic()
        self.xdotool("click", 1)
        return pressed

    def drag(self, start, delta, steps=25):
        self.move(*start)
        time.sleep(0.2)
        self.xdotool("mousedown", 1)
        time.sleep(0.1)
        for i in range(1, steps + 1):
            self.move(start[0] + delta[0] * i // steps, start[1] + delta[1] * i // steps)
            time.sleep(0.02)
        time.sleep(0.2)
        self.xdotool("mouseup", 1)


class WindowReader:
    """Reads the launcher window off a screenshot."""

    def __init__(self, screen_size, background_png):
        self.screen_size = screen_size
        art = Image.open(background_png).convert("RGB")
        if art.size != (WINDOW_WIDTH, WINDOW_HEIGHT):
            raise Failure(f"{background_png} is {art.size}, not {WINDOW_WIDTH}x{WINDOW_HEIGHT}")
        self.static = art.crop((0, STATIC_ROWS[0], WINDOW_WIDTH, STATIC_ROWS[1])).tobytes()

    def centred_origin(self):
        return ((self.screen_size[0] - WINDOW_WIDTH) // 2, (self.screen_size[1] - WINDOW_HEIGHT) // 2)

    def shows_window_at(self, shot, origin):
        x, y = origin
        if x < 0 or y < 0 or x + WINDOW_WIDTH > shot.width or y + WINDOW_HEIGHT > shot.height:
            return False
        region = shot.crop((x, y + STATIC_ROWS[0], x + WINDOW_WIDTH, y + STATIC_ROWS[1]))
        return region.tobytes() == self.static

    def find_window(self, shot, candidates):
        for origin in candidates:
            if self.shows_window_at(shot, origin):
                return origin
        return None

    @staticmethod
    def bar_fill(shot, origin):
        """Filled pixels of the bar, or None when the bar's row is not a
        clean run of fill then track."""
        x0, y = origin[0] + BAR[0], origin[1] + (BAR[1] + BAR[3]) // 2
        row = [shot.getpixel((x0 + i, y)) for i in range(BAR[2] - BAR[0])]
        fill = 0
        while fill < len(row) and row[fill] == FILL_RGB:
            fill += 1
        if any(p != TRACK_RGB for p in row[fill:]):
            return None
        # The whole height of the bar agrees with its middle row.
        for dy in range(BAR[3] - BAR[1]):
            yy = origin[1] + BAR[1] + dy
            for i in (0, fill - 1, fill, len(row) - 1):
                if 0 <= i < len(row):
                    expected = FILL_RGB if i < fill else TRACK_RGB
                    if shot.getpixel((x0 + i, yy)) != expected:
                        return None
        return fill

    @staticmethod
    def text_pixels(shot, origin):
        """x offsets (within the status line) of its white pixels."""
        xs = []
        for dy in range(TEXT[3] - TEXT[1]):
            for dx in range(TEXT[2] - TEXT[0]):
                if shot.getpixel((origin[0] + TEXT[0] + dx, origin[1] + TEXT[1] + dy)) == (255, 255, 255):
                    xs.append(dx)
        return xs

    @staticmethod
    def read_status(shot, origin, work_dir):
        """The status line through OCR, from an enlarged, inverted crop."""
        crop = shot.crop((origin[0] + TEXT[0] - 4, origin[1] + TEXT[1] - 2, origin[0] + TEXT[2] + 4,
                          origin[1] + TEXT[3] + 2))
        big = crop.convert("L").resize((crop.width * 4, crop.height * 4), Image.LANCZOS)
        big = big.point(lambda v: 255 - v)
        path = os.path.join(work_dir, "status-ocr.png")
        big.save(path)
        result = subprocess.run(["tesseract", path, "-", "--psm", "7"], capture_output=True, text=True)
        return " ".join(result.stdout.split())


def normalised(text):
    return re.sub(r"[^a-z0-9]+", " ", text.lower()).strip()


def says(text, phrase):
    return normalised(phrase) in normalised(text)


# ---------------------------------------------------------------------------
# Distribution server


@dataclass
class Rates:
    manifest: str = "0"     # nginx limit_rate per connection; 0 = no limit
    installer: str = "0"


class DistributionServer:
    """nginx on the demo product's address, with a certificate made for the
    run. The control file and the installer are files in its docroot that a
    run may replace at any time; the rates are changed with a reload."""

    def __init__(self, work_dir, url):
        parsed = urllib.parse.urlsplit(url)
        if parsed.scheme != "https" or parsed.hostname not in ("localhost", "127.0.0.1"):
            raise Failure(f"the demo product's address {url} is not a local HTTPS address")
        self.port = parsed.port or 443
        self.manifest_path = parsed.path
        self.folder = self.manifest_path.rsplit("/", 1)[0]
        self.dir = os.path.join(work_dir, "server")
        shutil.rmtree(self.dir, ignore_errors=True)
        for sub in ("docroot" + self.folder, "logs", "tmp", "tls"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        self.docroot = os.path.join(self.dir, "docroot")
        self.access_log = os.path.join(self.dir, "logs", "access.log")
        self.conf = os.path.join(self.dir, "nginx.conf")
        self.pid_file = os.path.join(self.dir, "nginx.pid")
        self.process = None
        self._make_certificate()

    def _make_certificate(self):
        tls = os.path.join(self.dir, "tls")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                        "-keyout", os.path.join(tls, "server.key"), "-out", os.path.join(tls, "server.pem"),
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                       check=True, capture_output=True)

    def _write_conf(self, rates):
        user = "user root root;\n" if os.getuid() == 0 else ""
        with open(self.conf, "w") as f:
            f.write(f"""# Written by tests/e2e for one run.
daemon off;
worker_processes 1;
pid {self.pid_file};
error_log {self.dir}/logs/error.log warn;
{user}events {{ worker_connections 256; }}
http {{
  default_type application/octet-stream;
  types {{ text/plain yml; }}
  log_format ranges '$msec "$request" $status $body_bytes_sent "$http_range"';
  access_log {self.access_log} ranges;
  client_body_temp_path {self.dir}/tmp/body;
  proxy_temp_path {self.dir}/tmp/proxy;
  fastcgi_temp_path {self.dir}/tmp/fastcgi;
  uwsgi_temp_path {self.dir}/tmp/uwsgi;
  scgi_temp_path {self.dir}/tmp/scgi;
  server_tokens off;
  server {{
    listen 127.0.0.1:{self.port} ssl;
    server_name localhost;
    ssl_certificate {self.dir}/tls/server.pem;
    ssl_certificate_key {self.dir}/tls/server.key;
    root {self.docroot};
    location = {self.manifest_path} {{ limit_rate {rates.manifest}; }}
    location / {{ limit_rate {rates.installer}; }}
  }}
}}
""")

    def start(self, rates=Rates()):
        self._write_conf(rates)
        self.process = subprocess.Popen([NGINX, "-p", self.dir, "-c", self.conf, "-e", f"{self.dir}/logs/error.log"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(self.dir, "logs", "start.log"), "w"),
                                        start_new_session=True)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                with open(os.path.join(self.dir, "logs", "start.log")) as f:
                    raise Failure(f"nginx did not start on port {self.port}: {f.read().strip()}")
            if self._accepts():
                return
            time.sleep(0.05)
        raise Failure(f"nginx does not accept connections on port {self.port}")

    def _accepts(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                return True
        except OSError:
            return False

    def set_rates(self, rates):
        """New limits for connections opened from now on."""
        self._write_conf(rates)
        before = self._worker_pids()
        self.process.send_signal(signal.SIGHUP)
        # The reload is done when the old worker has been replaced.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            now = self._worker_pids()
            if now and not (now & before):
                return
            time.sleep(0.05)
        raise Failure("nginx did not reload")

    def _worker_pids(self):
        out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(self.process.pid)], capture_output=True, text=True)
        return {int(p) for p in out.stdout.split()}

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def publish(self, manifest_text, installer_bytes):
        folder = os.path.join(self.docroot, self.folder.lstrip("/"))
        with open(os.path.join(folder, INSTALLER_NAME), "wb") as f:
            f.write(installer_bytes)
        with open(os.path.join(self.docroot, self.manifest_path.lstrip("/")), "w", newline="\n") as f:
            f.write(manifest_text)

    def log_size(self):
        return os.path.getsize(self.access_log) if os.path.exists(self.access_log) else 0

    def requests_since(self, offset):
        """(request line, status, body bytes) of the requests logged after
        `offset`."""
        if not os.path.exists(self.access_log):
            return []
        with open(self.access_log, "rb") as f:
            f.seek(offset)
            text = f.read().decode("utf-8", "replace")
        entries = []
        for line in text.splitlines():
            m = re.match(r'^\S+ "([^"]*)" (\d+) (\d+)', line)
            if m:
                entries.append((m.group(1), int(m.group(2)), int(m.group(3))))
        return entries


def installer_payload(installer_exe, size):
    """The stand-in installer padded to `size` bytes (a program runs with
    data appended), so its download takes long enough to be watched."""
    with open(installer_exe, "rb") as f:
        data = f.read()
    if len(data) < size:
        data += random_bytes(size - len(data))
    return data


def random_bytes(count, seed=20240517):
    return random.Random(seed).randbytes(count)


def manifest(installer, version="1.4.2", path=INSTALLER_NAME, digest_of=None):
    """A latest.yml as release tools write it: the files list (whose indented
    url/path lines do not count), then the top-level path and sha512."""
    digest = base64.b64encode(hashlib.sha512(digest_of if digest_of is not None else installer).digest()).decode()
    lines = [f"version: {version}", "files:", f"  - url: {INSTALLER_NAME}", f"    sha512: {digest}",
             f"    size: {len(installer)}"]
    if path is not None:
        lines += [f"path: {path}", f"sha512: {digest}"]
    lines.append("releaseDate: '2024-05-17T09:30:00.000Z'")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# Wine


class WinePrefix:
    """A Wine prefix of our own. On a virtual screen it gets Wine's own
    desktop of the screen's size: the window then behaves as on Windows, with
    no X window manager taking part (without one, Wine waits two seconds on
    every window it hides). On a person's display their window manager does
    that part."""

    def __init__(self, path, display, screen_size, uninstall_key, own_desktop=True):
        self.path = path
        self.uninstall_key = uninstall_key
        self.env = dict(os.environ, KESTRUNE_WINEPREFIX=path, WINEPREFIX=path, DISPLAY=display, WINEDEBUG="-all")
        self.kill_server()
        if own_desktop:
            self.run_quiet("reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", "Default", "/f")
            self.run_quiet("reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "Default", "/d",
                           f"{screen_size[0]}x{screen_size[1]}", "/f")
        else:
            self.run_quiet("reg", "delete", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/f")
        # The desktop is made with the server's first window: restart it so
        # that the settings above and this display are the ones it uses.
        self.kill_server()
        self.temp = self.unix_path(self.windows_env("TEMP"))
        self.local_app_data = self.unix_path(self.windows_env("LOCALAPPDATA"))

    def run_quiet(self, *args, timeout=300):
        return subprocess.run([WINE_RUN, *args], env=self.env, capture_output=True, text=True, timeout=timeout)

    def windows_env(self, name):
        out = self.run_quiet("cmd", "/c", "echo", f"%{name}%").stdout.strip()
        if not out or "%" in out:
            raise Failure(f"Wine reports no {name}")
        return out

    def unix_path(self, windows_path):
        out = subprocess.run(["winepath", "-u", windows_path], env=self.env, capture_output=True, text=True)
        path = out.stdout.strip()
        if not path:
            raise Failure(f"winepath cannot map {windows_path}")
        return os.path.realpath(path)

    def kill_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True)

    def start(self, exe):
        return subprocess.Popen([WINE_RUN, exe], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close_windows_of(self, exe_name):
        """Asks the program's windows to close, as the system does."""
        self.run_quiet("taskkill", "/im", exe_name)

    def installed_location(self):
        out = self.run_quiet("reg", "query", "HKCU\\" + self.uninstall_key, "/v", "InstallLocation")
        m = re.search(r"InstallLocation\s+REG_SZ\s+(.*)", out.stdout)
        return m.group(1).strip() if m else None

    def uninstall(self):
        """Back to a machine that never had the product: no uninstall entry,
        no installed folder, no download leftovers, no record."""
        self.run_quiet("reg", "delete", "HKCU\\" + self.uninstall_key, "/f")
        shutil.rmtree(os.path.join(self.local_app_data, INSTALL_FOLDER), ignore_errors=True)
        self.clear_record()
        for name in os.listdir(self.temp) if os.path.isdir(self.temp) else []:
            if name == "latest.yml" or name.startswith("CV-"):
                os.remove(os.path.join(self.temp, name))

    def clear_record(self):
        try:
            os.remove(os.path.join(self.local_app_data, RECORD_NAME))
        except FileNotFoundError:
            pass

    def record(self):
        """What the stand-in installer and launcher recorded: 'installer' and
        'launcher' in the order they ran."""
        try:
            with open(os.path.join(self.local_app_data, RECORD_NAME), encoding="utf-8") as f:
                return [line.split(" ", 1)[0] for line in f.read().splitlines() if line]
        except FileNotFoundError:
            return []

    def log_tail(self, lines=25):
        try:
            with open(os.path.join(self.temp, "kestrune.log"), encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except FileNotFoundError:
            return "(no kestrune.log)\n"


def wait_exit(process, timeout):
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


def make_work_dir(path):
    if path:
        os.makedirs(path, exist_ok=True)
        return path
    return tempfile.mkdtemp(prefix="kestrune-e2e-")
