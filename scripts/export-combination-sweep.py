#!/usr/bin/env python3
"""All-pairs sweep of orx-export's combinations, judged by ffprobe and ffmpeg (run by hand).

    scripts/export-combination-sweep.py [--plan listed|unlisted] [--rows A-B] [--plan-only]
        [--orx-export PATH] WORKDIR

Builds an all-pairs plan over exporter x container x audio codec (the unlisted plan) or over
the values each exporter lists (the listed plan) x source size x source frame rate x audio rate
and channels x source audio (none for one pass) x scaling x ORX_PROCESSOR_COUNT, runs each row
on a testsrc2 Y4M of 40 frames and a tone or WAV, and prints one line per row and a report of
what it judged wrong:
  - a refusal (exit 1 or 5) must leave no file and end with a line naming the cause;
  - every file must decode with ffmpeg -xerror, and ffprobe must read it without warnings
    (the warnings ffprobe always gives for elementary streams and DVD navigation packets aside);
  - every output picture must match its own source picture: the best-matching source frame of
    each picture rises monotonically, and its PSNR-Y stays above a floor (a frame from the wrong
    place shows as a dip of many dB); scaled outputs are matched against ffmpeg's bilinear scale;
  - the audio lasts as long as the 40 source frames, within two of its frames.
Needs ffmpeg, ffprobe and python3-numpy. Results go to WORKDIR/results.jsonl. --rows A-B runs
the plan's rows A to B-1 only; --plan-only writes the plan (WORKDIR/plan-KIND.json) and stops.
"""
import itertools, json, os, random, re, subprocess, sys

try:
    import numpy as np
except ImportError:
    np = None  # --help and --plan-only need no numpy; a sweep does (checked in main)

FRAMES = 40
RATES = {"23.976": "24000/1001", "29.97": "30000/1001", "59.94": "60000/1001"}
COMMON = {
    "size": ["176x144", "352x240", "352x288", "704x480", "720x480", "1280x720", "200x120", "640x360"],
    "fps": ["23.976", "25", "29.97", "30", "50", "59.94"],
    "channels": [1, 2],
    "source_audio": ["none", "tone", "wav44100m", "wav32000s", "wav48000s"],
    "scale": ["none", "720x480", "352x240"],
    "cpus": [1, 3],
}
PLANS = {
    "unlisted": dict(type=["MPG2", "MP2B", "H264", "264B", "F4V_"], container=[None, 0, 1, 2, 3, 4, 6, 7],
                     vcodec=[None, 0, 1, 2, 5], acodec=[None, 0, 1, 2, 3, 4], arate=[32000, 44100, 48000], **COMMON),
    "listed": dict(type=["MPG2", "MP2B", "H264", "264B", "F4V_"], container=[0, 1, 2], arate=[None, 0, 1, 2],
                   **COMMON),
}
# What each exporter lists (for the listed plan: an index into these).
LISTED_CONTAINERS = {"MPG2": [1, 0], "MP2B": [7, 0, 1], "H264": [2, 3, 0], "264B": [0, 7], "F4V_": [6, 0]}
LISTED_RATES = {"MPG2": [32000, 44100, 48000], "H264": [32000, 44100, 48000], "MP2B": [48000], "264B": [48000],
                "F4V_": [11025, 22050, 44100]}
FIXED_SIZE = ("MP2B", "264B")  # their frame size is a list of their own


def all_pairs(factors, seed=7, candidates=40):
    """Rows covering every pair of values of every two factors (greedy, seeded)."""
    rng = random.Random(seed)
    names = list(factors)
    pairs = lambda row: ((a, row[a], b, row[b]) for a, b in itertools.combinations(range(len(names)), 2))
    uncovered = {(a, va, b, vb) for a, b in itertools.combinations(range(len(names)), 2)
                 for va in range(len(factors[names[a]])) for vb in range(len(factors[names[b]]))}
    rows = []
    while uncovered:
        first = min(uncovered)
        best, best_gain = None, -1
        for _ in range(candidates):
            row = [None] * len(names)
            row[first[0]], row[first[2]] = first[1], first[3]
            order = [i for i in range(len(names)) if row[i] is None]
            rng.shuffle(order)
            for i in order:
                gains = [sum(((i, v, j, row[j]) if i < j else (j, row[j], i, v)) in uncovered
                             for j in range(len(names)) if row[j] is not None and j != i)
                         for v in range(len(factors[names[i]]))]
                row[i] = rng.choice([v for v, g in enumerate(gains) if g == max(gains)])
            gain = sum(p in uncovered for p in pairs(row))
            if gain > best_gain:
                best, best_gain = row, gain
        uncovered -= set(pairs(best))
        rows.append({names[i]: factors[names[i]][best[i]] for i in range(len(names))})
    return rows


def plan_rows(kind):
    rows = all_pairs(PLANS[kind])
    for r in rows:
        r["unlisted"] = kind == "unlisted"
    if kind == "listed":
        for r in rows:
            t = r["type"]
            r["container"] = LISTED_CONTAINERS[t][r["container"] % len(LISTED_CONTAINERS[t])]
            if r["arate"] is not None:
                r["arate"] = LISTED_RATES[t][r["arate"] % len(LISTED_RATES[t])]
            if t in FIXED_SIZE:
                r["channels"], r["scale"] = None, "none"
    for r in rows:
        if r["type"] in FIXED_SIZE and r["scale"] not in ("none", "720x480"):
            r["scale"] = "none"  # not in their dimension list
    return rows


def run(cmd, env=None):
    p = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=900)
    return p.returncode, p.stdout, p.stderr


def sources(work, row):
    w, h = row["size"].split("x")
    rate = RATES.get(row["fps"], row["fps"])
    y4m = f"{work}/src_{row['size']}_{row['fps']}.y4m"
    if not os.path.exists(y4m):
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate={rate}",
             "-frames:v", str(FRAMES), "-pix_fmt", "yuv420p", y4m])
    wav = None
    m = re.match(r"wav(\d+)([ms])", row["source_audio"])
    if m:
        wav = f"{work}/{row['source_audio']}.wav"
        if not os.path.exists(wav):
            run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={m.group(1)}:duration=6",
                 "-ac", "1" if m.group(2) == "m" else "2", wav])
    return y4m, wav


def luma(path, w, h, scaled=False):
    vf = ["-vf", f"scale={w}:{h}:flags=bilinear"] if scaled else []
    p = subprocess.run(["ffmpeg", "-v", "error", "-i", path] + vf + ["-fps_mode", "passthrough", "-f", "rawvideo",
                        "-pix_fmt", "gray", "-"], capture_output=True)
    a = np.frombuffer(p.stdout, np.uint8)
    n = a.size // (w * h)
    return a[: n * w * h].reshape(n, h, w).astype(np.float32)


def judge_video(path, y4m, w, h, scaled, problems):
    out, ref = luma(path, w, h), None
    sw, sh = map(int, re.search(r"src_(\d+)x(\d+)_", y4m).groups())
    ref = luma(y4m, w, h, scaled=(w, h) != (sw, sh))
    if len(out) == 0:
        problems.append("no pictures decoded")
        return
    best, floor = [], 24.0 if (w, h) != (sw, sh) else 30.0
    for f in out:
        mse = np.mean((ref - f[None]) ** 2, axis=(1, 2))
        j = int(np.argmin(mse))
        best.append((j, 10 * np.log10(255 * 255 / max(float(mse[j]), 1e-3))))
    if any(best[k][0] < best[k - 1][0] for k in range(1, len(best))):
        problems.append("pictures out of order: " + str([b[0] for b in best]))
    low = [(i, round(p, 1)) for i, (_, p) in enumerate(best) if p < floor]
    if low:
        problems.append(f"PSNR-Y below {floor} dB at {low[:5]}")


def judge_row(exe, work, n, row):
    y4m, wav = sources(work, row)
    t = row["type"]
    ext = {0: "es", 1: "mpg", 2: "mp4", 3: "mov", 4: "asf", 6: "f4v", 7: "es"}.get(row["container"], "out")
    out = f"{work}/r{n:03d}.{ext}"
    for f in os.listdir(work):
        if f.startswith(f"r{n:03d}."):
            os.remove(os.path.join(work, f))
    cmd = [exe, "export", "--no-progress", "--input", y4m, "--frames", str(FRAMES), "--output", out]
    cmd += ["--unregistered-type", "F4V_"] if t == "F4V_" else ["--type", t]
    sets = []
    if row["unlisted"]:
        cmd.append("--unlisted")
    if row["container"] is not None: sets.append(f"ORXMultiplexerContainer={row['container']}")
    if row.get("vcodec") is not None: sets.append(f"ORXVideoCodec={row['vcodec']}")
    if row["source_audio"] != "none":
        cmd += ["--tone", "440"] if wav is None else ["--audio", wav]
        if row.get("acodec") is not None: sets.append(f"ADBEAudioCodec={row['acodec']}")
        if row["arate"] is not None: sets.append(f"ADBEAudioRatePerSecond={row['arate']}")
        if row["channels"] is not None: sets.append(f"ADBEAudioNumChannels={row['channels']}")
    if row["scale"] != "none":
        w, h = row["scale"].split("x")
        if t in FIXED_SIZE:  # Width and Height are greyed out: the dimension list chooses the size
            sets += ["ORXScaler=1", f"ORXVideoDimension={(int(w) << 16) | int(h)}"]
        else:
            sets += ["ORXScaler=1", f"ADBEVideoWidth={w}", f"ADBEVideoHeight={h}"]
    for s in sets:
        cmd += ["--set", s]
    rc, _, err = run(cmd, env=dict(os.environ, ORX_PROCESSOR_COUNT=str(row["cpus"])))
    last = (err.strip().splitlines() or [""])[-1]
    result = {"n": n, "row": row, "cmd": " ".join(cmd[1:]), "rc": rc, "last": last, "problems": []}
    files = sorted(f for f in os.listdir(work) if f.startswith(f"r{n:03d}."))
    problems = result["problems"]
    if rc != 0:
        if files: problems.append(f"refused (exit {rc}) but left {files}")
        if rc == 5 and "nothing was written" not in last: problems.append("failure's last line names no output")
        return result
    span = FRAMES / eval(RATES.get(row["fps"], row["fps"]) + ".0")
    for f in files:
        p = os.path.join(work, f)
        prc, pout, perr = run(["ffprobe", "-v", "warning", "-show_entries", "stream=codec_type,codec_name,width,height,sample_rate",
                               "-of", "json", p])
        warn = [l for l in perr.splitlines() if "Estimating duration" not in l and "id 98312" not in l]
        if prc or warn: problems.append(f"{f}: ffprobe: {' | '.join(warn)[:200]}")
        drc, _, derr = run(["ffmpeg", "-v", "error", "-xerror", "-i", p, "-f", "null", "-"])
        if drc or derr.strip(): problems.append(f"{f}: strict decode: {derr.strip()[:200]}")
        streams = json.loads(pout or "{}").get("streams", [])
        for s in streams:
            if s.get("codec_type") == "video":
                judge_video(p, y4m, s["width"], s["height"], row["scale"] != "none", problems)
            if s.get("codec_type") == "audio" and s.get("sample_rate"):
                pa = subprocess.run(["ffmpeg", "-v", "error", "-i", p, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar", "48000", "-"],
                                    capture_output=True)
                seconds = len(pa.stdout) / 2 / 48000
                frame = {"mp2": 1152, "mp3": 1152, "aac": 1024}.get(s["codec_name"], 2048) / int(s["sample_rate"])
                if not span - frame <= seconds <= span + 2 * frame:
                    problems.append(f"{f}: audio lasts {seconds:.3f} s against the video's {span:.3f} s")
    return result


def parse_args(args):
    """The options and WORKDIR; a usage error or --help prints the usage and ends the script."""
    usage = __doc__.split("\n\n")[1]
    opts, work, i = {}, None, 0
    while i < len(args):
        a = args[i]
        if a in ("-h", "--help"):
            print(usage)
            sys.exit(0)
        if a in ("--plan", "--rows", "--orx-export") and i + 1 < len(args):
            opts[a] = args[i + 1]
            i += 2
            continue
        if a == "--plan-only":
            opts[a] = True
        elif a.startswith("-") or work is not None:
            sys.exit(f"unknown argument {a}\n{usage}")
        else:
            work = a
        i += 1
    if work is None:
        sys.exit(f"no WORKDIR given\n{usage}")
    if opts.get("--plan", "listed") not in PLANS:
        sys.exit(f"--plan takes listed or unlisted\n{usage}")
    if not re.fullmatch(r"\d+-\d+", opts.get("--rows", "0-0")):
        sys.exit(f"--rows takes A-B (rows A to B-1)\n{usage}")
    return opts, work


def main():
    opts, work = parse_args(sys.argv[1:])
    opt = lambda name, default=None: opts.get(name, default)
    kind = opt("--plan", "listed")
    exe = opt("--orx-export", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release", "bin", "orx-export"))
    os.makedirs(work, exist_ok=True)
    rows = plan_rows(kind)
    json.dump(rows, open(f"{work}/plan-{kind}.json", "w"), indent=1)
    print(f"{len(rows)} rows in the {kind} plan", file=sys.stderr)
    if opt("--plan-only"):
        return
    if np is None:
        sys.exit("this sweep needs numpy (apt-get install python3-numpy)")
    lo, hi = map(int, opt("--rows", f"0-{len(rows)}").split("-"))
    judged, wrong = 0, []
    with open(f"{work}/results.jsonl", "a") as results:
        for n in range(lo, min(hi, len(rows))):
            r = judge_row(exe, work, n, rows[n])
            results.write(json.dumps(r) + "\n")
            results.flush()
            print(f"{n:3d} exit {r['rc']} {r['cmd']}\n    {r['last'][:160]}")
            for p in r["problems"]:
                print(f"    PROBLEM {p}")
            judged += 1
            if r["problems"]:
                wrong.append(n)
    # The closing report; a sweep that judged anything wrong ends with status 1, so that a
    # script or a shell running it sees the failure.
    print(f"{judged} rows judged, {len(wrong)} with problems" + (f": rows {wrong}" if wrong else ""))
    if wrong:
        sys.exit(1)


main()
