#!/usr/bin/env python3
"""Seeded random sweep of orx-export's settings, judged by ffprobe and ffmpeg (run by hand).

    scripts/export-random-sweep.py [--orx-export PATH] [--jobs N] [--show] WORKDIR SEED [SEED...]
        (a SEED may be a range A-B: seeds A to B-1)

Each seed draws an exporter, a source made by ffmpeg (testsrc2 or mandelbrot at a size from
16x16 to 1920x1080, odd ones too, at 23.976 to 59.94 frames/s, 8 to 40 frames, a sine at 32,
44.1 or 48 kHz mono or stereo or no audio) and 3 to 8 --set edits, mostly at the edges of
each parameter's range or list (sometimes with --unlisted and a value off the list; seeds from
1000 on also draw the unregistered 'F4V_' type, more values off the lists, the host's pixel
formats and completion orders, and up to 8 processors; seeds from 5000 on also draw a registry
whose "ShowOnGUI" shows the option group, so the encoder and GPU counts are edited too, and
offers PCM audio in a program stream, and, from a stream of their own, an export of the first
N frames, a late frame in a shuffled completion, and a cancel or a failed write part way, which
must end with exit 6 or 5 and no file left). The export
either refuses (exit 1 or 5, a last line naming the cause, no file left) or writes files that
must decode with ffmpeg -xerror in silence and hold what was asked: the frame size, the frame
rate, the frame count the source's duration implies at that rate, the display aspect chosen,
and audio as long as the video within a few audio frames. Anything else (a crash, a hang past
60 s, a short or broken file behind exit 0) is printed as a finding; --show prints the command.
Results go to WORKDIR/results.jsonl, one line per seed.
"""
import argparse, concurrent.futures, fractions, json, os, random, shlex, subprocess, sys, threading

HERE = os.path.dirname(os.path.abspath(__file__))
TICKS = 1200000000
SIZES = ["16x16", "34x18", "48x32", "33x17", "176x144", "320x240", "352x240", "352x288", "640x360",
         "720x480", "720x486", "720x576", "704x480", "1280x720", "1440x1080", "1920x1080", "4082x16"]
RATES = {"23.976": (24000, 1001), "25": (25, 1), "29.97": (30000, 1001), "50": (50, 1),
         "59.94": (60000, 1001), "30": (30, 1), "24": (24, 1)}
# Listed output rates per exporter (Blu-ray ones depend on the size; listed from params).
TYPES = ["MPG2", "MP2B", "H264", "264B"]
OLD_OFF_LIST = ("ORXMultiplexerContainer", "ADBEAudioRatePerSecond", "ORXAudioBitRate", "ADBEAudioNumChannels")
# Values off the lists (with --unlisted), as an old preset may hold them.
OFF_LIST = {"ORXMultiplexerContainer": [0, 1, 2, 3, 4, 6, 7],
            "ADBEAudioRatePerSecond": [8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 96000],
            "ORXAudioBitRate": [8000, 32000, 64000, 160000, 256000, 320000, 384000],
            "ADBEAudioNumChannels": [0, 1, 2, 3, 6],
            "ADBEAudioCodec": [0, 1, 2, 3, 4],
            "ORXKeyframeSpacing": [0, 16, 30, 300],
            "ORXSubKeySpacing": [0, 2, 3, 4, 7],
            "ORXScaler": [2, -1],
            "ORXTVStandard": [2, 7],
            "ORXVideoAspect": ["221:100", "5:4", "1:2", "40:33", "2:1", "1000:1"],
            "ADBEVideoFPS": [100000000, 96000000, 80000000, 150000000, 240000000, 1200000000, 20000000, 19000000,
                             24024000, 1],
            "ORXVideoDimension": [47185920, 83886800, 1, 0x7800438 + 2]}


def run(cmd, timeout=120, **kw):
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, errors="replace", **kw)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", "", ""


# Two draws may make the same source at once: each writes a file of its own and renames it.
def temp():
    return f".tmp{os.getpid()}-{threading.get_ident()}"


def make_source(work, size, rate, frames, pattern):
    path = os.path.join(work, "src", f"{pattern}_{size}_{rate}_{frames}.y4m")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        num, den = RATES[rate]
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"{pattern}=size={size}:rate={num}/{den}",
             "-frames:v", str(frames), "-pix_fmt", "yuv420p", "-strict", "-1", path + temp() + ".y4m"])
        os.replace(path + temp() + ".y4m", path)
    return path


def make_audio(work, rate, channels, seconds):
    path = os.path.join(work, "src", f"sine_{rate}_{channels}_{seconds:.3f}.wav")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=f=440:sample_rate={rate}:duration={seconds}",
             "-ac", str(channels), path + temp() + ".wav"])
        os.replace(path + temp() + ".wav", path)
    return path


def params(orx, env, args):
    code, out, err = run([orx, "params", "--json"] + args, env=env)
    if code != 0:
        return None
    return {p["id"]: p for p in json.loads(out)["multiGroups"][0]["params"]}


def edge_number(rng, lo, hi, integer, even=False):
    choices = [lo, hi, lo + 1, hi - 1, (lo + hi) / 2, rng.uniform(lo, hi)]
    v = rng.choice(choices)
    if integer:
        v = int(v)
        if even and rng.random() < 0.85:
            v -= v % 2
    else:
        v = round(v, rng.choice([0, 1, 3]))
    return v


def draw(seed):
    """The settings of one seed: a dict that `export` runs."""
    rng = random.Random(seed)
    d = {"seed": seed, "type": rng.choice(TYPES)}
    d["size"] = rng.choice(SIZES)
    d["rate"] = rng.choice(list(RATES))
    w, h = map(int, d["size"].split("x"))
    d["frames"] = rng.randint(8, 40) if w * h <= 720 * 576 else rng.randint(8, 14)
    d["pattern"] = rng.choice(["testsrc2", "mandelbrot"])
    d["audio"] = rng.choice([None, "tone", (32000, 1), (32000, 2), (44100, 1), (44100, 2), (48000, 1), (48000, 2)])
    d["cpus"] = rng.choice([1, 2, 3, 4])
    d["unlisted"] = rng.random() < 0.12
    # Seeds from 1000 on also draw what a busy host or an old preset brings: the unregistered
    # 'F4V_' type, values off the lists, other pixel formats and completion orders, more processors.
    d["harsh"] = seed >= 1000
    d["host"] = []
    if d["harsh"]:
        d["type"] = rng.choice(TYPES + ["F4V_"])
        d["unlisted"] = rng.random() < 0.5
        d["cpus"] = rng.randint(1, 8)
        if rng.random() < 0.4:
            d["host"] += ["--pixel-format", rng.choice(["vuya", "bgra", "yuy2", "yv12", "yvi2"])]
            if rng.random() < 0.3:
                d["host"][-1] += "@%d" % rng.randint(1, 8)
        if rng.random() < 0.4:
            d["host"] += ["--completion", rng.choice(["shuffle", "shuffle:3", "early-final"]),
                          "--seed", str(seed), "--render-threads", str(rng.randint(2, 6))]
    # Seeds from 5000 on: the options a registry may show (encoder and GPU counts, PCM audio),
    # besides the exporters it registers; drawn last so that the earlier draws stay as they were.
    d["show_on_gui"] = None
    if seed >= 5000:
        d["show_on_gui"] = 0x60000 | rng.choice([0x303, 0x101, 0x202, 0x1000000, 0x1000303])
        # A stream of their own, so that the draws above stay as they were for these seeds too.
        more = random.Random(seed * 7919 + 1)
        if more.random() < 0.15:
            d["export_frames"] = more.randint(1, d["frames"])
        if "--completion" in d["host"] and d["host"][d["host"].index("--completion") + 1] != "early-final" \
                and more.random() < 0.5:
            d["host"] += ["--late-frame", str(more.randint(0, d["frames"] - 1))]
        stop = more.random()
        last = d.get("export_frames", d["frames"]) - 1
        if stop < 0.08 and last >= 1:  # a frame before the last: the export cannot be over yet
            d["host"] += ["--cancel-at", str(more.randint(0, last - 1))]
        elif stop < 0.16:
            d["host"] += ["--fail-write", str(more.randint(1, 6))]
    d["edits"] = []  # filled by choose_edits with the exporter's parameter list
    d["rng_state"] = rng.random()
    return d


def choose_edits(d, table):
    rng = random.Random(d["rng_state"])
    t = d["type"]
    ids = [i for i, p in table.items() if p["type"] not in ("button",) and not p["hidden"] and not p["disabled"]
           and i not in ("ORXVideoCodec", "ORXAudioSampleSize")]
    count = rng.randint(3, min(8, len(ids)))
    chosen = rng.sample(ids, count)
    # An edit order a user would take: container and codec before what they enable, N before M.
    order = ["ORXMultiplexerContainer", "ORXTVStandard", "ORXVideoDimension", "ADBEVideoWidth", "ADBEVideoHeight",
             "ADBEVideoFPS", "ADBEAudioCodec", "ORXKeyframeSpacing", "ORXSubKeySpacing"]
    chosen.sort(key=lambda i: order.index(i) if i in order else len(order))
    edits = []
    keyframe = table["ORXKeyframeSpacing"]["value"]
    container = table["ORXMultiplexerContainer"]["value"]
    for i in chosen:
        p = table[i]
        if i == "ORXSubKeySpacing":
            allowed = [1] + ([2] if keyframe % 2 == 0 and keyframe > 2 else []) + ([3] if keyframe % 3 == 0 and keyframe > 3 else [])
            v = rng.choice(allowed)
        elif i == "ADBEAudioCodec":
            allowed = [x[0] for x in p["list"]]
            if t in ("MPG2", "MP2B") and container == 0:
                allowed = [1, 2]
            v = rng.choice(allowed)
        elif d["unlisted"] and rng.random() < 0.4 and i in OFF_LIST and (d["harsh"] or i in OLD_OFF_LIST):
            v = rng.choice(OFF_LIST[i])
        elif p["list"]:
            v = rng.choice([x[0] for x in p["list"]])
        elif i in ("ADBEVideoWidth", "ADBEVideoHeight"):
            v = edge_number(rng, p["min"], p["max"], True, even=True)
        elif i == "ORXAverageBitrate":
            v = edge_number(rng, p["min"], p["max"], False)
        elif i == "ORXQuality":
            v = edge_number(rng, 1, 5, False)
        else:
            continue
        if i == "ORXKeyframeSpacing":
            keyframe = v
        if i == "ORXMultiplexerContainer":
            container = v
        if isinstance(v, list):
            v = f"{v[0]}:{v[1]}"
        edits.append((i, v))
    return edits


def probe(path, stream):
    code, out, err = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                          "stream=codec_name,profile,level,width,height,r_frame_rate,sample_aspect_ratio,"
                          "display_aspect_ratio,nb_read_frames,sample_rate,channels,field_order",
                          "-of", "json", path])
    if code != 0:
        return None, err
    s = json.loads(out).get("streams", [])
    return (s[0] if s else None), err


def audio_samples(path, fmt_args=()):
    code, out, err = run(["ffmpeg", "-v", "error", "-xerror"] + list(fmt_args) + ["-i", path, "-map", "0:a:0",
                          "-f", "s16le", "-ac", "1", "-"], timeout=120)
    return code, err


def decode_count_audio(path):
    p = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-"],
                       capture_output=True, timeout=120)
    return p.returncode, len(p.stdout) // 2, p.stderr.decode(errors="replace")


def export(d, orx, work):
    env = dict(os.environ, ORX_PROCESSOR_COUNT=str(d["cpus"]))
    if d.get("show_on_gui") is not None:
        registry = os.path.join(work, "reg", f"{d['seed']}.txt")
        os.makedirs(os.path.dirname(registry), exist_ok=True)
        with open(registry, "w") as f:
            f.write("HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x%08x\n" % d["show_on_gui"])
        env["ORX_REGISTRY"] = registry
    src = make_source(work, d["size"], d["rate"], d["frames"], d["pattern"])
    num, den = RATES[d["rate"]]
    frames = d.get("export_frames", d["frames"])
    seconds = frames * den / num
    args = (["--unregistered-type", "F4V_"] if d["type"] == "F4V_" else ["--type", d["type"]]) + ["--input", src]
    if d["audio"] == "tone":
        args += ["--tone", "440"]
    elif d["audio"]:
        args += ["--audio", make_audio(work, d["audio"][0], d["audio"][1], d["frames"] * den / num + 0.5)]
    if "export_frames" in d:
        args += ["--frames", str(d["export_frames"])]
    table = params(orx, env, args)
    if table is None:
        return {"verdict": "refused-params", **d}
    if not d["edits"]:
        d["edits"] = choose_edits(d, table)
    sets = []
    for i, v in d["edits"]:
        sets += ["--set", f"{i}={v}"]
    if d["unlisted"]:
        sets = ["--unlisted"] + sets
    code, out, err = run([orx, "extension"] + args + sets, env=env)
    ext = out.strip() if code == 0 else "out"
    outdir = os.path.join(work, "out", str(d["seed"]))
    os.makedirs(outdir, exist_ok=True)
    for f in os.listdir(outdir):
        os.unlink(os.path.join(outdir, f))
    output = os.path.join(outdir, "out." + ext)
    cmd = [orx, "export", "--no-progress", "--output", output] + args + d["host"] + sets
    d["command"] = f"ORX_PROCESSOR_COUNT={d['cpus']} " + \
        (f"ORX_REGISTRY={env['ORX_REGISTRY']} " if d.get("show_on_gui") is not None else "") + " ".join(shlex.quote(c) for c in cmd)
    code, out, err = run(["timeout", "60"] + cmd, timeout=90, env=env)
    d["status"] = code
    d["stderr_tail"] = err.strip().splitlines()[-3:]
    findings = []
    files = sorted(os.listdir(outdir))
    if code == 124 or code == "timeout":
        findings.append("hang")
    elif code not in (0, 1, 5) and not (code == 6 and "--cancel-at" in d["host"]):
        findings.append(f"exit status {code}")
    if code == 0 and "--cancel-at" in d["host"]:
        findings.append("cancelled but exit 0")
    if code in (1, 5, 6):
        if files:
            findings.append(f"refused but left {files}")
        if not err.strip():
            findings.append("refused in silence")
        d["verdict"] = "refused" if not findings else "finding"
        d["findings"] = findings
        return d
    if code != 0:
        d["verdict"] = "finding"
        d["findings"] = findings
        return d
    if not os.path.exists(output):
        findings.append("exit 0 but no output")
        d.update(verdict="finding", findings=findings)
        return d
    # Settings as the plug-in states them.
    c2, so, _ = run([orx, "output-settings"] + args + sets, env=env)
    st = dict(l.split("=", 1) for l in so.split() if "=" in l)
    d["settings"] = st
    final = params(orx, env, args + sets) or {}
    value = lambda i, default=0: final[i]["value"] if i in final else default
    # The frame size asked: the width and height edits (the Blu-ray types' dimension sets them).
    ew, eh = int(value("ADBEVideoWidth")), int(value("ADBEVideoHeight"))
    tpf = int(value("ADBEVideoFPS"))
    listed = [int(x[0]) for x in final.get("ADBEVideoFPS", {}).get("list", [])]
    if listed and tpf not in listed and "ADBEVideoFPS" not in dict(d["edits"]):  # an unlisted source rate is exported at the nearest listed one
        tpf = min(listed, key=lambda t: abs(TICKS / t - TICKS / tpf))
    d["asked"] = {"size": f"{ew}x{eh}", "ticks": tpf, "aspect": value("ORXVideoAspect", None)}
    out_rate = fractions.Fraction(TICKS, tpf) if tpf else None
    v, perr = probe(output, "v:0")
    c, _, derr = run(["ffmpeg", "-v", "error", "-xerror", "-i", output, "-map", "0:v:0", "-f", "null", "-"])
    if c != 0 or derr.strip():
        findings.append(f"video decode: {c} {derr.strip()[:300]}")
    if v is None:
        findings.append(f"no video stream: {perr.strip()[:200]}")
    else:
        d["probe"] = v
        if (v.get("width"), v.get("height")) != (ew, eh):
            findings.append(f"size {v.get('width')}x{v.get('height')} != stated {ew}x{eh}")
        edits = dict(d["edits"])
        if "ADBEVideoWidth" in edits and ew != int(edits["ADBEVideoWidth"]):
            findings.append(f"stated width {ew} != set {edits['ADBEVideoWidth']}")
        if "ADBEVideoHeight" in edits and eh != int(edits["ADBEVideoHeight"]):
            findings.append(f"stated height {eh} != set {edits['ADBEVideoHeight']}")
        if "ADBEVideoFPS" in edits and tpf != int(edits["ADBEVideoFPS"]):
            findings.append(f"stated ticks {tpf} != set {edits['ADBEVideoFPS']}")
        if out_rate:
            rn, rd = map(int, v["r_frame_rate"].split("/"))
            # A rate off the codec's table is stated in thousandths of a frame per second.
            if abs(float(fractions.Fraction(rn, rd) / out_rate) - 1) > 1e-5:
                findings.append(f"rate {v['r_frame_rate']} != stated {out_rate}")
            want = fractions.Fraction(frames * den, num) * out_rate
            got = int(v.get("nb_read_frames", -1))
            d["frames_want"] = float(want)
            if not (int(want) - 1 <= got <= int(want) + 1 + (want.denominator != 1)):
                findings.append(f"frames {got} != {float(want):.2f} implied")
        aspect = d["asked"]["aspect"]
        if aspect and v.get("display_aspect_ratio") not in (None, "0:1"):
            a, b = aspect
            dn, dd = map(int, v["display_aspect_ratio"].split(":"))
            want_dar = fractions.Fraction(a, b) if (a, b) != (1, 1) else fractions.Fraction(ew, eh)
            got_dar = fractions.Fraction(dn, dd)
            # What the stream's fields can state: MPEG-2 codes only the four listed display
            # aspects, MPEG-4 and H.264 a sample aspect of terms 1 to 99 (an off-list 1000:1 on
            # 352x240 asks 7500:11 and is stated 99:1). Beyond that the nearest is stated.
            want_sar = want_dar * eh / ew
            stateable = ((a, b) in ((1, 1), (4, 3), (16, 9), (221, 100)) if v.get("codec_name") == "mpeg2video"
                         else fractions.Fraction(1, 99) <= want_sar <= 99)
            d["aspect_stateable"] = stateable
            if stateable and abs(float(got_dar) / float(want_dar) - 1) > 0.03:
                findings.append(f"display aspect {v['display_aspect_ratio']} != set {a}:{b} at {ew}x{eh}")
    # Audio: muxed, or a side file beside an elementary output.
    has_audio = d["audio"] is not None
    audio_file = None
    if has_audio:
        side = [f for f in os.listdir(outdir) if f != os.path.basename(output)]
        if side:
            audio_file = os.path.join(outdir, side[0])
        else:
            audio_file = output
        code_a, n, aerr = decode_count_audio(audio_file)
        a, _ = probe(audio_file, "a:0")
        if a is None:
            findings.append(f"no audio stream in {os.path.basename(audio_file)}")
        else:
            d["aprobe"] = a
            rate = int(a.get("sample_rate", 0)) or 1
            frame = {"mp2": 1152, "mp3": 1152, "aac": 1024}.get(a.get("codec_name"), 1024)
            if code_a != 0 or aerr.strip():
                findings.append(f"audio decode: {code_a} {aerr.strip()[:300]}")
            got_s = n / rate
            want_s = seconds
            d["audio_seconds"] = [got_s, want_s]
            if abs(got_s - want_s) > 2 * frame / rate + 0.001:
                findings.append(f"audio {got_s:.4f} s != {want_s:.4f} s ({a.get('codec_name')} {rate} Hz)")
            if "ADBEAudioRatePerSecond" in dict(d["edits"]) and not d["unlisted"]:
                if rate != int(float(dict(d["edits"])["ADBEAudioRatePerSecond"])) and a.get("codec_name") != "aac":
                    findings.append(f"audio rate {rate} != set")
            if "ADBEAudioNumChannels" in dict(d["edits"]) and int(a.get("channels", 0)) != int(dict(d["edits"])["ADBEAudioNumChannels"]):
                findings.append(f"channels {a.get('channels')} != set {dict(d['edits'])['ADBEAudioNumChannels']}")
    d["verdict"] = "finding" if findings else "ok"
    d["findings"] = findings
    return d


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--orx-export", default=os.path.join(HERE, "..", "build", "release", "bin", "orx-export"))
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--show", action="store_true")
    ap.add_argument("work")
    ap.add_argument("seeds", nargs="+")
    a = ap.parse_args()
    seeds = []
    for s in a.seeds:
        if "-" in s:
            lo, hi = map(int, s.split("-"))
            seeds += range(lo, hi)
        else:
            seeds.append(int(s))
    os.makedirs(a.work, exist_ok=True)
    results = open(os.path.join(a.work, "results.jsonl"), "a")
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        def one(seed):
            d = draw(seed)
            try:
                return export(d, a.orx_export, a.work)
            except Exception as e:  # a judging fault of this script: keep the seed, say why
                return {**d, "verdict": "error", "findings": [repr(e)]}
        for r in pool.map(one, seeds):
            r.pop("rng_state", None)
            results.write(json.dumps(r) + "\n")
            results.flush()
            line = f"{r['seed']:5d} {r['verdict']:8s} {r['type']} {r['size']}@{r['rate']} x{r['frames']} " \
                   f"audio={r['audio']} {' '.join(f'{i}={v}' for i, v in r['edits'])}"
            print(line + ("" if r["verdict"] != "finding" else "\n      " + "; ".join(r["findings"])), flush=True)
            if a.show and r["verdict"] == "finding":
                print("      " + r.get("command", ""), flush=True)


if __name__ == "__main__":
    main()
