"""Serves a folder and one page to headless Chromium and waits for the report the page posts.

The page is served as /page.html beside the folder's files (so that it can name a file of the
folder as its media source) and posts one JSON object to /result. run_page() stops Chromium and
the server before it returns the report, or None when none came within the time given.
"""
import http.server
import json
import subprocess
import tempfile
import threading

# The script a page puts after its <video id="v"> element's lookup: post(report) sends the one
# report (later ones are dropped), and a media error is reported at once.
REPORT_ONCE = """let sent = false;
function post(report) {
  if (sent) return;
  sent = true;
  fetch('/result', {method: 'POST', body: JSON.stringify(report)});
}
v.addEventListener('error', () => post({error: v.error ? v.error.code + ' ' + v.error.message : 'error'}));
"""


def run_page(folder, page, chromium, timeout):
    report = {}
    got = threading.Event()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path.startswith("/page.html"):
                body = page.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            super().do_GET()

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            data = self.rfile.read(length)
            self.send_response(204)
            self.end_headers()
            if self.path == "/result" and not got.is_set():
                report.update(json.loads(data))
                got.set()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="orx-chromium-")
    browser = subprocess.Popen(
        [chromium, "--headless", "--no-sandbox", "--autoplay-policy=no-user-gesture-required",
         "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile,
         "http://127.0.0.1:%d/page.html" % port],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        got.wait(timeout)
    finally:
        browser.kill()
        browser.wait()
        server.shutdown()
        server.server_close()
        subprocess.run(["rm", "-rf", profile])
    return report if got.is_set() else None
