"""A model's checkpoint and its optimizer's state, as train.py leaves them.

checkpoints/NAME.pt (committed) is a dict of
    config        the network's arguments (net.Net.config())
    net           its weights (state_dict)
    iter          the iterations trained
    log           the last 200 (iteration, mean loss) pairs
    loss_version  recipes.LOSS_VERSION when the log was measured
and work/optimizer/NAME.pt (never committed: a checkpoint in git holds the
weights and the step only) of config, iter and opt (Adam's state_dict).
Checkpoints written before the optimizer moved out carry its state as "opt".
Both files are written through a temporary file and a rename, so an
interruption leaves the last complete one."""

import os

import torch

from common import CKPT, WORK
from net import Net, unfolded, widen
from recipes import LOSS_VERSION, RECIPES


def path(model):
    return os.path.join(CKPT, model + ".pt")


def optimizer_path(model):
    return os.path.join(WORK, "optimizer", model + ".pt")


def read(file):
    return torch.load(file, map_location="cpu")


def write(file, state):
    os.makedirs(os.path.dirname(file), exist_ok=True)
    tmp = file + ".tmp"
    torch.save(state, tmp)
    os.replace(tmp, file)


def net_of(state):
    net = Net(**state["config"])
    net.load_state_dict(state["net"])
    return net


def stored(model):
    """(network, iterations) of a model's checkpoint as it is: what was exported
    from it, never widened to what its record asks for next."""
    st = read(path(model))
    return net_of(st), st["iter"]


def load(model):
    """(network, Adam, iterations, loss log) of a model, from its checkpoint or
    fresh. The caller sets the learning rate of each step. When the model's
    record asks for more channels than the checkpoint has, the network is
    widened without changing what it computes."""
    arch = RECIPES[model].arch
    if not os.path.exists(path(model)):
        torch.manual_seed(sum(map(ord, model)))
        net = Net(RECIPES[model].scale, **arch)
        return net, torch.optim.Adam(net.parameters()), 0, []
    st = read(path(model))
    net = net_of(st)
    if arch.get("down", 1) == net.down and arch["convs"] == net.nconvs and arch["channels"] > net.channels:
        net = widen(net.folded(), arch["channels"])
    if arch.get("rep", False) and not net.rep:
        net = unfolded(net)
    opt = torch.optim.Adam(net.parameters())
    # the optimizer resumes only where it belongs to these very weights;
    # otherwise Adam starts afresh, which costs a few hundred steps
    if os.path.exists(optimizer_path(model)):
        ost = read(optimizer_path(model))
        if ost.get("iter") == st["iter"] and ost.get("config") == net.config():
            opt.load_state_dict(ost["opt"])
    elif "opt" in st and st["config"] == net.config():
        opt.load_state_dict(st["opt"])
    log = st.get("log", []) if st.get("loss_version") == LOSS_VERSION else []
    return net, opt, st["iter"], log


def save(model, net, opt, it, log):
    write(optimizer_path(model), {"config": net.config(), "iter": it, "opt": opt.state_dict()})
    write(path(model), {"config": net.config(), "net": net.state_dict(),
                        "iter": it, "log": log[-200:], "loss_version": LOSS_VERSION})
