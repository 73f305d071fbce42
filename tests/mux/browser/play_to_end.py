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
import sys

import chromium_page

PAGE = """<!doctype html>
<html><body>
<video id="v" muted playsinline src="%s"></video>
<script>
const v = document.getElementById('v');
%s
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
    # The page gives up a little before this script does, so that it says why.
    page = PAGE % (name, chromium_page.REPORT_ONCE, int(max(timeout - 5.0, 1.0) * 1000))
    report = chromium_page.run_page(folder, page, chromium, timeout)
    if report is None:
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
