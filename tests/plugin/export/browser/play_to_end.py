#!/usr/bin/env python3
"""Plays a media file to its end in headless Chromium and reports what the element saw.

Usage: play_to_end.py FOLDER FILE CHROMIUM [TIMEOUT_SECONDS]

Serves FOLDER on 127.0.0.1 at a free port with a page that plays FILE (muted) once through.
When the element's `ended` event comes, the page posts the element's duration, its natural
size, the frames the player decoded (getVideoPlaybackQuality) and the audio bytes it decoded
(webkitAudioDecodedByteCount). Prints the report on standard output, lines "duration D",
"size W H", "frames N", "audioBytes B", or one line "error WHY" (a media error, a refused
play, no `ended`); stops Chromium and the server before it exits. Exit status 0 with a report
of an ended playback, 1 otherwise.
"""
import http.server
import json
import subprocess
import sys
import tempfile
import threading

PAGE = """<!doctype html>
<html><body>
<video id="v" muted playsinline src="%s"></video>
<script>
const v = document.getElementById('v');
let sent = false;
function post(report) {
  if (sent) return;
  sent = true;
  fetch('/result', {method: 'POST', body: JSON.stringify(report)});
}
v.addEventListener('error', () => post({error: v.error ? v.error.code + ' ' + v.error.message : 'error'}));
v.addEventListener('ended', () => {
  const quality = v.getVideoPlaybackQuality();
  post({duration: v.duration, width: v.videoWidth, height: v.videoHeight, frames: quality.totalVideoFrames,
        audioBytes: v.webkitAudioDecodedByteCount === undefined ? -1 : v.webkitAudioDecodedByteCount});
});
v.play().catch(e => post({error: 'play: ' + e}));
setTimeout(() => post({error: 'no ended event, currentTime ' + v.currentTime + ' of ' + v.duration}), %d);
</script></body></html>
"""


def main():
    folder, name, chromium = sys.argv[1], sys.argv[2], sys.argv[3]
    timeout = float(sys.argv[4]) if len(sys.argv) > 4 else 60.0
    report = {}
    got = threading.Event()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path.startswith("/page.html"):
                # The page gives up a little before this script does, so that it says why.
                body = (PAGE % (name, int(max(timeout - 5.0, 1.0) * 1000))).encode()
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
    if not got.is_set():
        print("error no report from the page within %g s" % timeout)
        return 1
    if "error" in report:
        print("error %s" % report["error"])
        return 1
    print("duration %.6f" % report["duration"])
    print("size %d %d" % (report["width"], report["height"]))
    print("frames %d" % report["frames"])
    print("audioBytes %d" % report["audioBytes"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
