#!/usr/bin/python3
"""Averages the weights of several checkpoints of one model, taken late in a
run at a low learning rate, and measures each of them and the average.

  average.py MODEL CHECKPOINT... [--out PATH] [--full]

Weights from the same run, a few thousand iterations apart, lie in one basin;
their mean often sits nearer its floor than any single one of them. The average
is written (with the last checkpoint's optimiser state and iteration count) only
when --out is given, so the result can be compared before it replaces anything."""

import argparse
import os

import torch

import checkpoint
from common import keep_heap
from measure import report


def averaged(states):
    out = {}
    for k, v in states[0].items():
        if v.is_floating_point():
            out[k] = sum(s[k] for s in states) / len(states)
        else:
            out[k] = v.clone()
    return out


def main():
    keep_heap()
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("checkpoints", nargs="+")
    ap.add_argument("--out")
    ap.add_argument("--full", action="store_true", help="measure on the whole held-out set")
    ap.add_argument("--threads", type=int, default=2)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    cps = [checkpoint.read(p) for p in a.checkpoints]
    configs = {repr(sorted(c["config"].items())) for c in cps}
    if len(configs) != 1:
        raise SystemExit("the checkpoints are of different networks")
    for p, c in zip(a.checkpoints, cps):
        net = checkpoint.net_of(c)
        print("%s (%d iterations)" % (os.path.basename(p), c["iter"]))
        report(a.model, net, quick=not a.full)
    last = dict(cps[-1])
    last["net"] = averaged([c["net"] for c in cps])
    net = checkpoint.net_of(last)
    print("average of %d" % len(cps))
    report(a.model, net, quick=not a.full)
    if a.out:
        last["net"] = net.state_dict()
        checkpoint.write(a.out, last)
        print("written to", a.out)


if __name__ == "__main__":
    main()
