#!/usr/bin/python3
"""Measures the shipped models through the engine on the held-out pictures.

  quality.py [--qorx PATH] [--models DIR] [--threads N] [--quick] [MODEL ...]
  quality.py --precisions fp32,bf16,int8 [--quick] [MODEL ...]

Prints, for each model in the job the application gives it, the mean Y-channel
PSNR and SSIM (4-pixel border shaved) of the engine's result and of the
conventional alternatives, and the engine's time per input megapixel. The
held-out pictures are made by tools/train/prepare.py sources.

With --precisions, the engine runs each model's held-out sets once in every
number format named (-p), and each set's mean PSNR is printed with its
difference from the first format's; a format the processor lacks is left out
with the engine's reason."""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tools", "train"))
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np
from PIL import Image

from data import SPLITS, held_out
from measure import cases, evaluate
from net import work_per_pixel
from recipes import RECIPES

DEFAULT_TILE = 128  # the application's

# targets on the held-out pictures of the training's own sources ("within"),
# and on those of sources that training never sees ("cross")
TARGETS = {
    "within": {
        "gen": "+1.0 dB over lanczos",
        "cartoon": "+4.5 dB over lanczos",
        "type": "+2.0 dB over lanczos (x4)",
        "jpg1": "+1.2 dB over jpeg (q10-q40)",
        "gif4": "+3 dB over dithered, above the blur",
    },
    "cross": {
        "gen": "+1.7 dB over lanczos",
        "cartoon": "+4.5 dB over lanczos",
        "type": "+1.5 dB over lanczos (x4, small print)",
        "jpg1": "+2.0 dB over jpeg (q10-q40)",
        "gif4": "+2.5 dB over dithered, +0.8 over the blur, none 0.3 below its input",
    },
}
# the work each network may cost, in multiply-adds per input pixel: a multiple
# of the 32-channel x4 network's 88416 (type's and jpg1's of their own
# networks' 129888 and 113088 when the budget was set)
BUDGET = {"gen": 4 * 88416, "cartoon": 4 * 88416, "type": 3 * 129888, "jpg1": 2 * 113088, "gif4": 88416}


def processor():
    """The processor's name and the vector features the engine can use."""
    name, flags = "unknown", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name") and name == "unknown":
                    name = line.split(":", 1)[1].strip()
                elif line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
    except OSError:
        pass
    feats = [f for f in ("avx2", "avx512f", "avx512_vnni", "avx512_bf16", "amx_bf16", "amx_int8") if f in flags]
    return "%s (%s)" % (name, ", ".join(feats) or "no AVX2")


class Engine:
    def __init__(self, qorx, models, threads, precision=None):
        self.qorx, self.models, self.threads = qorx, models, threads
        self.precision = precision
        self.tmp = tempfile.mkdtemp(prefix="quality-")

    def run(self, name, u8, tile=0):
        inp, out = os.path.join(self.tmp, "in.png"), os.path.join(self.tmp, "out.png")
        Image.fromarray(u8).save(inp)
        cmd = [self.qorx, "-i", inp, "-o", out, "-t", str(tile), "-g", "0", "-m", self.models, "-n", name,
               "-s", str(RECIPES[name].scale), "-j", str(self.threads)]
        if self.precision:
            cmd += ["-p", self.precision]
        t = time.perf_counter()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        elapsed = (time.perf_counter() - t,
                   after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
        if r.returncode != 0:
            raise RuntimeError("engine failed on %s: %s" % (name, r.stdout.decode(errors="replace")[-300:]))
        return np.asarray(Image.open(out).convert("RGB")), elapsed

    def runner(self, name):
        return lambda u8: self.run(name, u8)[0]

    def seconds_per_megapixel(self, name):
        """Wall-clock and processor seconds per input megapixel on a 512 x 512
        input cut from a held-out photograph, best of two runs, at the
        application's default tile size. On a busy machine the wall clock
        overstates; processor time over the thread count is the bound for an
        idle one."""
        pic = held_out("photo")[0]
        big = np.tile(pic, (2, 2, 1))[:512, :512]
        runs = [self.run(name, big, DEFAULT_TILE)[1] for _ in range(2)]
        mp = 512 * 512 / 1e6
        return min(r[0] for r in runs) / mp, min(r[1] for r in runs) / mp


def colour_drift(model, outputs, quick, split):
    """The largest difference, over the pictures and the three channels, between
    the mean of the result and the mean of the input on the picture's flat areas
    (8 x 8 blocks where no channel of the original varies by more than 1.5
    levels): a model that removes dithering must leave colours where they are."""
    worst = 0.0
    for (name, ref, inp, base, finish), out in zip(cases(model, quick, split), outputs):
        out = finish(out).astype(np.float64)
        h, w = (ref.shape[0] // 8) * 8, (ref.shape[1] // 8) * 8
        blocks = ref[:h, :w].astype(np.float64).reshape(h // 8, 8, w // 8, 8, 3)
        flat = (blocks.std(axis=(1, 3)) < 1.5).all(axis=-1)
        if not flat.any():
            continue
        mask = np.repeat(np.repeat(flat, 8, 0), 8, 1)
        for c in range(3):
            worst = max(worst, abs(out[:h, :w, c][mask].mean() - inp[:h, :w, c].astype(np.float64)[mask].mean()))
    return worst


def precisions(a):
    """Each model's held-out sets in every number format asked for, against the first."""
    formats = a.precisions.split(",")
    print("mean PSNR (dB), Y channel, 4-pixel border shaved, of the engine's output in each number format; "
          "the difference from %s" % formats[0])
    print("processor: %s" % processor())
    print("%-8s %-7s " % ("model", "split") + " ".join("%16s" % f for f in formats))
    for m in a.models_to_run or list(RECIPES):
        for split in SPLITS:
            figures = []
            for f in formats:
                eng = Engine(a.qorx, a.models, a.threads, f)
                try:
                    figures.append(evaluate(m, eng.runner(m), quick=a.quick, split=split)["ours"][0])
                except RuntimeError as e:
                    figures.append(None)
                    print("%-8s %-7s %s: not measured: %s" % (m, split, f, str(e).strip().splitlines()[-1]))
            base = figures[0]
            cells = ["%16s" % ("-" if v is None else "%.3f" % v if i == 0 or base is None else
                               "%.3f (%+.3f)" % (v, v - base)) for i, v in enumerate(figures)]
            print("%-8s %-7s " % (m, split) + " ".join(cells), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qorx", default=os.path.join(TOP, "build", "qorx", "qorx"))
    ap.add_argument("--models", default=os.path.join(TOP, "models"))
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--quick", action="store_true", help="fewer pictures, no SSIM")
    ap.add_argument("--precisions", help="fp32,bf16,...: each set in these number formats, against the first")
    ap.add_argument("models_to_run", nargs="*", metavar="MODEL")
    a = ap.parse_args()
    if a.precisions:
        precisions(a)
        return
    eng = Engine(a.qorx, a.models, a.threads)
    print("PSNR (dB) / SSIM, Y channel, 4-pixel border shaved; time per input megapixel with %d threads"
          % a.threads)
    print("processor: %s" % processor())
    print("%-8s %-7s %-16s %-44s %-9s %7s %7s  %s" % ("model", "split", "ours", "baselines", "gain", "wall s",
                                                      "cpu s", "target"))
    for m in a.models_to_run or list(RECIPES):
        wall, cpu = eng.seconds_per_megapixel(m)
        work = work_per_pixel(os.path.join(a.models, m + ".param"))
        print("%-8s work %.0f thousand multiply-adds per input pixel (budget %.0f thousand)"
              % (m, work / 1e3, BUDGET[m] / 1e3))
        for split in SPLITS:
            rows, outputs = {}, []
            run = eng.runner(m)

            def kept(u8):
                outputs.append(run(u8))
                return outputs[-1]
            res = evaluate(m, kept, quick=a.quick, split=split, per_picture=rows)
            names = [k for k in res if k != "ours"]
            first = "lanczos" if "lanczos" in res else names[0]
            gain = res["ours"][0] - res[first][0]
            worst = min(rows, key=lambda n: rows[n]["ours"][0] - rows[n][first][0])
            base = ", ".join("%s %.2f / %.4f" % (k, res[k][0], res[k][1]) for k in names)
            print("%-8s %-7s %-16s %-44s %+6.2f dB %7.2f %7.2f  %s"
                  % (m, split, "%.2f / %.4f" % res["ours"], base, gain, wall, cpu, TARGETS[split][m]), flush=True)
            print("%-8s %-7s least gain over %s: %+.2f dB (%s)"
                  % (m, split, first, rows[worst]["ours"][0] - rows[worst][first][0], worst), flush=True)
            if RECIPES[m].damage == "dither":
                print("%-8s %-7s colour on flat areas: each channel's mean at most %.2f levels from the input's"
                      % (m, split, colour_drift(m, outputs, a.quick, split)), flush=True)


if __name__ == "__main__":
    main()
