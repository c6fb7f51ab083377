#!/usr/bin/python3
"""Writes models/MODELS.md: for each model its network, data, iterations and
figures on the held-out set, measured on the fp16 weights as exported.

  record.py [--quick]"""

import argparse
import os
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")

import checkpoint
from common import MODELS
from measure import evaluate, torch_runner
from net import export, half_rounded, work_per_pixel
from recipes import RECIPES


def work_of(net):
    """Multiply-adds per input pixel of a network, counted on its export."""
    with tempfile.TemporaryDirectory() as tmp:
        export(net, os.path.join(tmp, "n"))
        return work_per_pixel(os.path.join(tmp, "n.param"))


# Networks measured for the engine's budget (2 s per input megapixel with 2 threads at the default
# tile of 128; type at x8: 4 s), with random weights through the engine (tools/train's speed
# figures: processor seconds per input megapixel over 2 threads, on two AVX2 cores under load).
CANDIDATES = [
    "## Networks tried", "",
    "Processor seconds per input megapixel over 2 threads at tile 128, through the engine, on two AVX2 cores, measured side by side on a busy machine (the ratios hold; gen alone on a quieter one: 1.45 s):", "",
    "| network | parameters | s / MP | verdict |",
    "|---|---|---|---|",
    "| x4, 32 channels x 10 convolutions | 88752 | 1.88 | shipped (gen, cartoon, gif4) |",
    "| x4, 48 x 10 | 188400 | 3.40 | over the budget here |",
    "| x4, 64 x 10 | 324912 | 4.44 | over the budget here |",
    "| x4, 48 x 14 | 271536 | 4.81 | over the budget here |",
    "| x8, 32 x 10 | 130368 | 2.86 | shipped (type; budget 4 s) |",
    "| x1 at half resolution, 64 x 14 | 453196 | 2.56 | shipped (jpg1) |",
    "",
    "On a processor with AVX-512 and AMX the 32-channel networks were measured at about half the budget, "
    "where 48 channels would fit; `net.widen` turns a 32-channel checkpoint into a wider one that computes "
    "the same.", "",
    "The budget is now counted in work, not seconds: multiply-adds per input pixel (`net.work_per_pixel`), "
    "a multiple of the 32-channel x4 network's 88.4 thousand: gen and cartoon 4x (353.7 thousand), type 3x "
    "its 129.9 thousand, jpg1 2x its 113.1 thousand, gif4 1x. The engine's bfloat16 and int8 paths and the "
    "graphics-card path pay for the larger networks. gen's record asks for 64 channels x 10 with "
    "re-parameterizable branches (324.3 thousand); its checkpoint is widened to that on its next training "
    "turn, and ships at 32 channels until that training has paid for the work.", "",
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    a = ap.parse_args()
    out = ["# Models", "",
           "Trained by tools/train (see its README). Figures: mean Y-channel PSNR (dB) / SSIM on the "
           "held-out sets, 4-pixel border shaved, measured on the fp16 weights as exported%s. "
           "\"within\": held-out pictures of the training's own sources; \"cross\": pictures of "
           "sources that training never sees (see the training README)." %
           (" (quick subset, PSNR only)" if a.quick else ""), ""]
    for m, recipe in RECIPES.items():
        if not os.path.exists(checkpoint.path(m)):
            continue
        net, it = checkpoint.stored(m)
        runner = torch_runner(half_rounded(net))
        res = evaluate(m, runner, quick=a.quick)
        cross = evaluate(m, runner, quick=a.quick, split="cross")
        c = net.config()
        params = sum(p.numel() for p in net.folded().parameters())
        work = work_of(net.folded())
        if c.get("down", 1) > 1:
            network = ("a 4x4 convolution with stride 2 to %d channels, %d convolutions 3x3 at half resolution, "
                       "leaky ReLU 0.1, one to %d channels and a pixel shuffle back to full resolution, plus its input"
                       % (c["channels"], c["convs"] - 2, 3 * 4))
        else:
            network = "%d convolutions 3x3, %d channels, leaky ReLU 0.1, %s" % (
                c["convs"], c["channels"],
                "pixel shuffle plus a bicubic enlargement of the input" if c["scale"] > 1 else "plus its input")
        out += ["## %s (x%d)" % (m, c["scale"]), "",
                "- Network: %s; %d parameters, fp16; %.1f thousand multiply-adds per input pixel%s." % (
                    network, params, work / 1e3,
                    ", trained with a 1x1 and an identity branch beside each 3x3 convolution, folded into it "
                    "at export" if c.get("rep") else ""),
                "- Data: %s." % recipe.data,
                "- Training: %d iterations of batches of %d windows %dx%d (input pixels), %s loss, Adam." % (
                    it, recipe.batch, recipe.window, recipe.window,
                    "squared-error" if recipe.loss == "mse" else "L1"),
                "- Held-out task: %s." % recipe.task,
                ""]
        # the gif4 blur baseline picks its best width per set, so the names differ
        rows = list(zip(res.items(), cross.items()))
        if a.quick:
            out += ["| | within PSNR | | cross PSNR |", "|---|---|---|---|"]
            out += ["| %s | %.2f | %s | %.2f |" % (k, v[0], kc, vc[0]) for (k, v), (kc, vc) in rows]
        else:
            out += ["| | within PSNR / SSIM | | cross PSNR / SSIM |", "|---|---|---|---|"]
            out += ["| %s | %.2f / %.4f | %s | %.2f / %.4f |" % (k, v[0], v[1], kc, vc[0], vc[1])
                    for (k, v), (kc, vc) in rows]
        out.append("")
        print(m, it, {k: round(v[0], 2) for k, v in res.items()}, {k: round(v[0], 2) for k, v in cross.items()},
              flush=True)
    out += CANDIDATES
    out.append("Recorded %s." % time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()))
    with open(os.path.join(MODELS, "MODELS.md"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
