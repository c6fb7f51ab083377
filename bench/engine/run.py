#!/usr/bin/python3
"""Engine benchmark, run by hand:

    bench/engine/run.py BUILD_DIR [--model DIR/NAME] [--size 512] [--threads 2]
                        [--peak GFLOPS] [--no-memory]
    bench/engine/run.py BUILD_DIR --table [--threads 2] [--peak GFLOPS] [--runs 3]
                        [--models gen,...] [--sizes 256x256,...] [--models-dir DIR]
                        [--isa AVX2] [--no-held-out] [--first-pass]

With --table, first a small picture's whole run against the warm network + 30 ms
(gen at 256 x 256, tile 0, on the path the engine picks and in FP32, measured in
turns; --first-pass prints these lines alone), then for every shipped model on pictures of 256 x 256, 1024 x 1024
and 2048 x 1536, one line each (and then, at the application's default tile
128 on 1024 x 1024, the whole run against the same tiling in a warm process): the network's time, the whole program's time
on a PNG of that size (started as the application starts it, tile 0) and the
overhead between the two with its largest parts (from the engine's -v), the
ratio PyTorch / engine (target >= 1.5), the convolutions' GFLOP/s and share of
the FP32 peak (target >= 60 %), and where the processor multiplies bfloat16:
the network alone in bfloat16, its speed against FP32, the whole run's, and the
bfloat16 output's PSNR against the FP32 output (the tiled lines likewise);
likewise the network alone in int8 for the models whose files have int8 scales.
The head names the processor's features and the path the engine picks by
itself; the table ends with each model's mean PSNR on the held-out sets
(bench/quality) in FP32, bf16 and int8 and their differences from FP32. --isa
holds the convolution library to an older instruction set (DNNL_MAX_CPU_ISA),
to measure what a processor with only that gets.

Without --table:

Runs the engine (engine_bench from BUILD_DIR) and PyTorch (Debian's
python3-torch, same number of threads, inference mode, the faster of the plain
and channels-last layouts) on the same network with the same weights and the
same picture, and prints:
  - time per input megapixel, and the ratio PyTorch / engine (target >= 1.5);
  - the convolutions' GFLOP/s and their share of the processor's FP32 peak
    (target >= 60 %);
  - the time at the application's default tile size 128 against tile 0
    (target <= 1.3);
  - peak memory of the real program enlarging a 4000 x 3000 picture at
    tile 200 (target < 400 MB).

The model is the trained `gen` from the models folder when it is there, else a
stand-in of the same shape with random weights (tools/standin-model).

    bench/engine/run.py BUILD_DIR --device N [--device-sizes 64,128,256]
                        [--threads 2] [--storage fp32]

With --device, every shipped model on the engine's device N (as qorx -g N: 1
is the first graphics device; the list is printed when N does not exist)
beside the processor path, on square pictures of each size: seconds and the
convolutions' GFLOP/s on both, and the device's time as a ratio of the
processor's (engine_device_bench). The device stores its activations in fp16
where it can; --storage fp32 measures fp32 storage.
"""

import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "qorx"))


def default_peak(threads):
    """FP32 peak this benchmark assumes, and why."""
    flags = open("/proc/cpuinfo").read()
    if " avx512f" in flags:
        # Measured on these machines: AVX-512, two FMA units per core, about 3.3 GHz.
        per_core = 424.0 / 2
        why = "AVX-512: 16 lanes x 2 FMA units x 2 flops x ~3.3 GHz = ~212 GFLOP/s per core"
    else:
        per_core = 8 * 2 * 2 * 3.3
        why = "AVX2: 8 lanes x 2 FMA units x 2 flops x ~3.3 GHz = ~106 GFLOP/s per core"
    return per_core * threads, why


def picture(w, h, seed=3):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    base = np.stack([np.sin(x / 17.0) * np.cos(y / 23.0), np.sin((x + y) / 31.0), np.cos(x / 7.0 - y / 11.0)], -1)
    img = (base * 0.35 + 0.5) * 255 + rng.normal(0, 12, (h, w, 3))
    return np.clip(img, 0, 255).astype(np.uint8)


def median_time(fn, runs):
    """Median wall time and median processor time (all threads) of fn."""
    walls, cpus = [], []
    for _ in range(runs):
        t0, c0 = time.perf_counter(), time.process_time()
        fn()
        walls.append(time.perf_counter() - t0)
        cpus.append(time.process_time() - c0)
    return sorted(walls)[runs // 2], sorted(cpus)[runs // 2]


def time_torch(param, binf, rgb, threads, runs=5):
    import torch
    import torchnet

    torch.set_num_threads(threads)
    net = torchnet.Net(param, binf)
    x = torch.from_numpy(rgb.astype(np.float32) / 255.0).permute(2, 0, 1)[None].contiguous()
    best = None
    for layout in ("plain", "channels_last"):
        if layout == "channels_last":
            x = x.contiguous(memory_format=torch.channels_last)
            for layer in net.layers:
                if getattr(layer, "weight", None) is not None:
                    layer.weight = layer.weight.contiguous(memory_format=torch.channels_last)
        with torch.inference_mode():
            out = net(x)
            t, cpu = median_time(lambda: net(x), runs)
        if best is None or t < best[0]:
            best = (t, cpu, layout, out.contiguous().numpy()[0])
    return best


MODELS = ["gen", "cartoon", "type", "jpg1", "gif4"]
SIZES = [(256, 256), (1024, 1024), (2048, 1536)]


def whole_runs(qorx_bin, png, models_dir, name, threads, runs, extra=(), tile=0):
    """Median wall time of the real program on a PNG, the -v line of that run, and its processor
    time (all threads, user and system)."""
    results = []
    out = png + ".out.png"
    for _ in range(runs):
        # A new output file every run, as the application gives the engine a new scratch name every
        # time: replacing the last run's file would count the removal of its blocks too.
        if os.path.exists(out):
            os.remove(out)
        t0 = time.perf_counter()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        p = subprocess.run([qorx_bin, "-i", png, "-o", out, "-t", str(tile), "-m", models_dir, "-n", name,
                            "-j", str(threads), "-v", *extra], capture_output=True, text=True)
        seconds = time.perf_counter() - t0
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
        if p.returncode != 0:
            raise RuntimeError(f"{name}: the engine failed: {(p.stdout + p.stderr)[-400:]}")
        line = next((l for l in p.stderr.splitlines() if l.startswith("time (ms)")), "")
        results.append((seconds, line, cpu))
    results.sort()
    os.remove(out)
    return results[len(results) // 2]


def parts(line):
    """The -v line as {part: ms}."""
    return {m.group(1): float(m.group(2)) for m in re.finditer(r"(\w+) (-?[0-9.]+)", line.split(":", 1)[1])}


def bf16_supported(qorx_bin, png, models_dir):
    """The engine's own answer: it refuses -p bf16 where the processor lacks it."""
    p = subprocess.run([qorx_bin, "-i", png, "-o", png + ".bf16.png", "-m", models_dir, "-n", "gen", "-p", "bf16"],
                       capture_output=True, text=True)
    if os.path.exists(png + ".bf16.png"):
        os.remove(png + ".bf16.png")
    return p.returncode == 0


def int8_supported(qorx_bin, png, models_dir, name):
    """The engine's own answer: it refuses -p int8 where the processor or the model lacks it."""
    p = subprocess.run([qorx_bin, "-i", png, "-o", png + ".int8.png", "-m", models_dir, "-n", name, "-p", "int8"],
                       capture_output=True, text=True)
    if os.path.exists(png + ".int8.png"):
        os.remove(png + ".int8.png")
    return p.returncode == 0


def processor_line(qorx_bin, png, models_dir):
    """The engine's own account of the processor and of the path it picks by itself (-v)."""
    p = subprocess.run([qorx_bin, "-i", png, "-o", png + ".v.png", "-m", models_dir, "-n", "gen", "-v"],
                       capture_output=True, text=True)
    if os.path.exists(png + ".v.png"):
        os.remove(png + ".v.png")
    return next((l for l in p.stderr.splitlines() if l.startswith("processor:")), "processor: (not reported)")


def psnr_between(a_png, b_png):
    from PIL import Image
    # The engine's own outputs: type's x8 of 2048 x 1536 is 201 megapixels, beyond PIL's guard
    # against pictures from elsewhere.
    Image.MAX_IMAGE_PIXELS = None
    a = np.asarray(Image.open(a_png).convert("RGB"), dtype=np.float64)
    b = np.asarray(Image.open(b_png).convert("RGB"), dtype=np.float64)
    mse = float(((a - b) ** 2).mean())
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def picture_files(tmp, w, h):
    """The benchmark's picture of w x h as raw RGB for engine_bench and as a PNG for the program."""
    from PIL import Image
    rgb = picture(w, h)
    rgb_path = os.path.join(tmp, "picture.rgb")
    rgb.tofile(rgb_path)
    png = os.path.join(tmp, f"picture-{w}x{h}.png")
    if not os.path.exists(png):
        Image.fromarray(rgb).save(png, compress_level=1)
    return rgb, rgb_path, png


def bench_figures(bench_bin, param, binf, rgb_path, w, h, threads, runs, *mode):
    """engine_bench's figures by name (per-layer lines left out)."""
    out = subprocess.run([bench_bin, param, binf, rgb_path, str(w), str(h), str(threads), str(runs), *mode],
                         check=True, capture_output=True, text=True).stdout
    return {f[0]: float(f[1]) for f in (line.split() for line in out.splitlines()) if f[0] != "layer_seconds"}


def largest_parts(vline, reference_seconds):
    """The four largest parts of the overhead, from the engine's -v line; 'in run' is the network
    inside the run beyond the reference (pixel conversion, memory touched for the first time)."""
    v = parts(vline)
    over = {k: v.get(k, 0.0) for k in ("start", "load", "primitives", "decode", "encode", "write", "other")}
    over["in run"] = v.get("network", 0.0) - reference_seconds * 1000
    return ", ".join(f"{k} {x:.0f}" for k, x in sorted(over.items(), key=lambda kv: -kv[1])[:4])


def table(a):
    from PIL import Image

    bench_bin = os.path.join(a.build, "bench", "engine", "engine_bench")
    qorx_bin = os.path.join(a.build, "qorx", "qorx")
    models_dir = a.models_dir
    tmp = tempfile.mkdtemp(prefix="qorx-bench-")
    peak, why = (a.peak, "given on the command line") if a.peak else default_peak(a.threads)
    load = os.getloadavg()[0]
    print(f"Engine benchmark: shipped models, {a.threads} threads, tile 0 (load average {load:.1f} on "
          f"{os.cpu_count()} processors; wall times, medians of {a.runs})")
    print(f"  assumed peak {peak:.0f} GFLOP/s FP32 ({why})")
    print("  overhead = whole run - network alone; its parts as the engine's -v counts them.")
    print("  Wall times count the time other programs held the cores; processor times (all threads, 'cpu')")
    print("  do not, and are the figures to trust on a busy machine.")
    first = os.path.join(tmp, "first.png")
    Image.fromarray(picture(64, 48)).save(first)
    bf16 = bf16_supported(qorx_bin, first, models_dir)
    print(f"  {processor_line(qorx_bin, first, models_dir)}")
    if a.isa:
        print(f"  the convolution library held to {a.isa} (DNNL_MAX_CPU_ISA): the figures of a processor with only that")
    int8 = {name: int8_supported(qorx_bin, first, models_dir, name) for name in a.models.split(",")}
    print("  int8: network alone in int8 and FP32 / int8 (models with int8 scales: %s)"
          % (", ".join(n for n, ok in int8.items() if ok) or "none here"))
    if bf16:
        print("  bf16: network alone in bfloat16 and FP32 / bf16, whole run FP32 / bf16, and the bf16 output's "
              "PSNR against the FP32 output")
    else:
        print("  bf16 against FP32: not measured, this processor does not multiply bfloat16 natively "
              "(AVX-512 BF16 or AMX)")
    first_pass(a, bench_bin, qorx_bin, models_dir, tmp)
    print(f"{'model':8} {'size':>11} {'network':>9} {'whole':>9} {'overhead':>13} | {'cpu: net':>9} {'whole':>9} "
          f"{'overhead':>8} | {'PyTorch':>9} {'ratio':>6} {'cpu':>6} | {'GFLOP/s':>7} {'peak':>5} {'cpu':>5} | "
          "overhead parts (ms)")
    sizes = [tuple(int(v) for v in s.split("x")) for s in a.sizes.split(",")]
    for name in a.models.split(","):
        param, binf = os.path.join(models_dir, name + ".param"), os.path.join(models_dir, name + ".bin")
        for w, h in sizes:
            rgb, rgb_path, png = picture_files(tmp, w, h)
            r = bench_figures(bench_bin, param, binf, rgb_path, w, h, a.threads, a.runs, "net-only")
            torch_s, torch_cpu = time_torch(param, binf, rgb, a.threads, a.runs)[:2]
            whole, vline, whole_cpu = whole_runs(qorx_bin, png, models_dir, name, a.threads, a.runs, ("-p", "fp32"))
            bf16_text = ""
            if bf16:
                keep = png + ".fp32.png"
                subprocess.run([qorx_bin, "-i", png, "-o", keep, "-t", "0", "-m", models_dir, "-n", name, "-p", "fp32"],
                               check=True, capture_output=True)
                whole_bf16 = whole_runs(qorx_bin, png, models_dir, name, a.threads, a.runs, ("-p", "bf16"))[0]
                subprocess.run([qorx_bin, "-i", png, "-o", png + ".bf16.png", "-t", "0", "-m", models_dir, "-n", name,
                                "-p", "bf16"], check=True, capture_output=True)
                r16 = bench_figures(bench_bin, param, binf, rgb_path, w, h, a.threads, a.runs, "net-only", "bf16")
                net_bf16 = r16["net_seconds"]
                bf16_text = (f"  bf16: network {net_bf16 * 1000:.0f} ms {r['net_seconds'] / net_bf16:.2f}x "
                             f"(cpu {r16['net_cpu'] * 1000:.0f} ms {r['net_cpu'] / r16['net_cpu']:.2f}x), "
                             f"whole {whole_bf16 * 1000:.0f} ms {whole / whole_bf16:.2f}x, "
                             f"{psnr_between(keep, png + '.bf16.png'):.1f} dB against FP32")
                os.remove(keep)
                os.remove(png + ".bf16.png")
            if int8[name]:
                r8 = bench_figures(bench_bin, param, binf, rgb_path, w, h, a.threads, a.runs, "net-only", "int8")
                bf16_text += (f"  int8: network {r8['net_seconds'] * 1000:.0f} ms "
                              f"{r['net_seconds'] / r8['net_seconds']:.2f}x (cpu {r8['net_cpu'] * 1000:.0f} ms "
                              f"{r['net_cpu'] / r8['net_cpu']:.2f}x)")
            net, net_cpu = r["net_seconds"], r["net_cpu"]
            gflops = 2 * r["conv_macs"] / r["conv_seconds"] / 1e9
            gflops_cpu = 2 * r["conv_macs"] / (r["conv_cpu"] / a.threads) / 1e9
            top = largest_parts(vline, net)
            print(f"{name:8} {w:>4} x {h:<4} {net * 1000:6.0f} ms {whole * 1000:6.0f} ms {(whole - net) * 1000:6.0f} ms"
                  f" {100 * (whole - net) / whole:3.0f}% | {net_cpu * 1000:6.0f} ms {whole_cpu * 1000:6.0f} ms "
                  f"{100 * (whole_cpu - net_cpu) / whole_cpu:7.0f}% | {torch_s * 1000:6.0f} ms {torch_s / net:5.2f}x "
                  f"{torch_cpu / net_cpu:5.2f}x | {gflops:7.0f} {100 * gflops / peak:4.0f}% {100 * gflops_cpu / peak:4.0f}% | "
                  f"{top}{bf16_text}", flush=True)
            os.remove(rgb_path + ".qorx.out")
    tiled(a, bench_bin, qorx_bin, models_dir, tmp)
    subprocess.run(["rm", "-rf", tmp])
    if not a.no_held_out:
        formats = ["fp32"] + (["bf16"] if bf16 else []) + (["int8"] if any(int8.values()) else [])
        print("Held-out sets (bench/quality/quality.py --precisions %s):" % ",".join(formats), flush=True)
        subprocess.run(["/usr/bin/python3", os.path.join(TOP, "bench", "quality", "quality.py"), "--qorx", qorx_bin,
                        "--models", models_dir, "--threads", str(a.threads), "--precisions", ",".join(formats),
                        *a.models.split(",")])


FIRST_PASS_ALLOWANCE = 0.030  # seconds a whole run may take beyond the warm network


def first_pass(a, bench_bin, qorx_bin, models_dir, tmp, name="gen", w=256, h=256):
    """A small picture's whole run, started as the application starts it (tile 0), against the
    network alone in a warm process + 30 ms: the path the engine picks by itself and FP32. The
    two are measured in turns, a warm run and then a whole run, so that both meet the same load."""
    if name not in a.models.split(","):
        return
    param, binf = os.path.join(models_dir, name + ".param"), os.path.join(models_dir, name + ".bin")
    rgb, rgb_path, png = picture_files(tmp, w, h)
    line = processor_line(qorx_bin, png, models_dir)
    chosen = re.search(r"path: (\w+)", line)
    chosen = chosen.group(1) if chosen else "fp32"
    runs = max(a.runs, 5)
    print(f"First pass: {name} {w} x {h}, whole run (tile 0) against the network alone in a warm process "
          f"+ {FIRST_PASS_ALLOWANCE * 1000:.0f} ms (target: difference <= 0, ratio <= 1; medians of {runs} turns)")
    for path in dict.fromkeys([chosen, "fp32"]):
        mode = () if path == "fp32" else (path,)
        nets, net_cpus, wholes, whole_cpus, lines = [], [], [], [], []
        for _ in range(runs):
            r = bench_figures(bench_bin, param, binf, rgb_path, w, h, a.threads, 3, "net-only", *mode)
            nets.append(r["net_seconds"])
            net_cpus.append(r["net_cpu"])
            whole, vline, whole_cpu = whole_runs(qorx_bin, png, models_dir, name, a.threads, 1, ("-p", path))
            wholes.append(whole)
            whole_cpus.append(whole_cpu)
            lines.append((whole, vline))
        os.remove(rgb_path + ".qorx.out")
        med = lambda v: sorted(v)[len(v) // 2]
        net, whole = med(nets), med(wholes)
        bound = net + FIRST_PASS_ALLOWANCE
        vline = sorted(lines)[len(lines) // 2][1]
        v = parts(vline)
        shown = ", ".join(f"{k} {v[k]:.0f}" for k in ("start", "load", "primitives", "decode", "network", "encode",
                                                       "write") if k in v)
        print(f"  {path:5} whole {whole * 1000:6.0f} ms, network {net * 1000:5.0f} ms + "
              f"{FIRST_PASS_ALLOWANCE * 1000:.0f} = {bound * 1000:5.0f} ms: difference {(whole - bound) * 1000:+5.0f} ms, "
              f"ratio {whole / bound:.2f} | cpu: whole {med(whole_cpus) * 1000:.0f} ms, network {med(net_cpus) * 1000:.0f} ms "
              f"| the run's parts (ms): {shown}", flush=True)


def tiled(a, bench_bin, qorx_bin, models_dir, tmp):
    """The application's case: tile 128 on a 1024 x 1024 picture. The reference is the same
    tiling run inside one process whose buffers are already in use (engine_bench), so that the
    overhead is what a fresh program, the picture file and the output file add."""
    w, h = 1024, 1024
    print(f"At the application's default tile 128, {w} x {h}: whole run against the same tiling in a warm process")
    print(f"{'model':8} {'tiled':>9} {'whole':>9} {'overhead':>13} | {'cpu: tiled':>10} {'whole':>9} {'overhead':>8} | "
          "overhead parts (ms)")
    rgb, rgb_path, png = picture_files(tmp, w, h)
    first = os.path.join(tmp, "first.png")
    bf16 = bf16_supported(qorx_bin, first, models_dir)
    for name in a.models.split(","):
        param, binf = os.path.join(models_dir, name + ".param"), os.path.join(models_dir, name + ".bin")
        r = bench_figures(bench_bin, param, binf, rgb_path, w, h, a.threads, a.runs)
        ref, ref_cpu = r["upscale_tile128_seconds"], r["upscale_tile128_cpu"]
        whole, vline, whole_cpu = whole_runs(qorx_bin, png, models_dir, name, a.threads, a.runs, ("-p", "fp32"), 128)
        top = largest_parts(vline, ref)
        bf16_text = ""
        if bf16:
            r16 = bench_figures(bench_bin, param, binf, rgb_path, w, h, a.threads, a.runs, "bf16")
            whole16 = whole_runs(qorx_bin, png, models_dir, name, a.threads, a.runs, ("-p", "bf16"), 128)[0]
            ref16 = r16["upscale_tile128_seconds"]
            bf16_text = (f"  bf16: tiled {ref16 * 1000:.0f} ms {ref / ref16:.2f}x "
                         f"(cpu {r16['upscale_tile128_cpu'] * 1000:.0f} ms "
                         f"{ref_cpu / r16['upscale_tile128_cpu']:.2f}x), "
                         f"whole {whole16 * 1000:.0f} ms {whole / whole16:.2f}x")
        print(f"{name:8} {ref * 1000:6.0f} ms {whole * 1000:6.0f} ms {(whole - ref) * 1000:6.0f} ms "
              f"{100 * (whole - ref) / whole:3.0f}% | {ref_cpu * 1000:7.0f} ms {whole_cpu * 1000:6.0f} ms "
              f"{100 * (whole_cpu - ref_cpu) / whole_cpu:7.0f}% | {top}{bf16_text}", flush=True)
        os.remove(rgb_path + ".qorx.out")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--model", help="DIR/NAME of a .param/.bin pair")
    ap.add_argument("--size", type=int, default=512)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--peak", type=float, help="FP32 peak in GFLOP/s to measure against")
    ap.add_argument("--no-memory", action="store_true", help="skip the 4000 x 3000 memory run")
    ap.add_argument("--table", action="store_true", help="every shipped model at three sizes, one line each")
    ap.add_argument("--runs", type=int, default=3, help="runs per measurement in --table")
    ap.add_argument("--sizes", default=",".join(f"{w}x{h}" for w, h in SIZES), help="WxH,... for --table")
    ap.add_argument("--models", default=",".join(MODELS), help="NAME,... for --table")
    ap.add_argument("--device", type=int, help="the engine's device N: every model there beside the processor")
    ap.add_argument("--device-sizes", default="64,128,256", help="square picture sizes for --device")
    ap.add_argument("--storage", choices=["best", "fp32"], default="best", help="activation storage for --device")
    ap.add_argument("--models-dir", default=os.path.join(TOP, "models"), help="where --table finds the models")
    ap.add_argument("--isa", help="hold the convolution library to this instruction set (AVX2, AVX512_CORE, ...)")
    ap.add_argument("--no-held-out", action="store_true", help="--table without the held-out sets")
    ap.add_argument("--first-pass", action="store_true", help="only the table's first lines: the whole run against "
                    "the warm network + 30 ms")
    a = ap.parse_args()
    if a.isa:
        os.environ["DNNL_MAX_CPU_ISA"] = a.isa
    if a.device is not None:
        sys.exit(subprocess.run([os.path.join(a.build, "bench", "engine", "engine_device_bench"), "--device",
                                 str(a.device), "--sizes", a.device_sizes, "--threads", str(a.threads),
                                 "--storage", a.storage]).returncode)
    if a.first_pass:
        tmp = tempfile.mkdtemp(prefix="qorx-bench-")
        first_pass(a, os.path.join(a.build, "bench", "engine", "engine_bench"), os.path.join(a.build, "qorx", "qorx"),
                   a.models_dir, tmp)
        subprocess.run(["rm", "-rf", tmp])
        return
    if a.table:
        table(a)
        return

    bench_bin = os.path.join(a.build, "bench", "engine", "engine_bench")
    qorx_bin = os.path.join(a.build, "qorx", "qorx")
    tmp = tempfile.mkdtemp(prefix="qorx-bench-")

    if a.model:
        model, what = a.model, a.model
    elif os.path.exists(os.path.join(TOP, "models", "gen.param")):
        model, what = os.path.join(TOP, "models", "gen"), "the trained gen model"
    else:
        subprocess.run([sys.executable, os.path.join(TOP, "tools", "standin-model", "make_standin.py"), tmp, "standin",
                        "--scale", "4", "--features", "64", "--blocks", "8"], check=True)
        model = os.path.join(tmp, "standin")
        what = "stand-in: 3x3 convolutions 3->64, 8 x 64->64 with leaky ReLU, 64->48, pixel shuffle x4, bilinear skip"
    param, binf = model + ".param", model + ".bin"

    rgb = picture(a.size, a.size)
    rgb_path = os.path.join(tmp, "picture.rgb")
    rgb.tofile(rgb_path)

    out = subprocess.run([bench_bin, param, binf, rgb_path, str(a.size), str(a.size), str(a.threads)],
                         check=True, capture_output=True, text=True).stdout
    r = {}
    layers = {}
    for line in out.splitlines():
        parts = line.split()
        if parts[0] == "layer_seconds":
            layers[parts[1]] = float(parts[2])
        else:
            r[parts[0]] = float(parts[1])

    torch_s, torch_cpu, layout, torch_out = time_torch(param, binf, rgb, a.threads)
    with open(rgb_path + ".qorx.out", "rb") as f:
        c, h, w = np.frombuffer(f.read(12), "<i4")
        ours = np.frombuffer(f.read(), "<f4").reshape(c, h, w)
    agree = float(np.abs(ours - torch_out).max())

    peak, why = (a.peak, "given on the command line") if a.peak else default_peak(a.threads)
    mp = a.size * a.size / 1e6

    t = a.threads
    gflops = 2 * r["conv_macs"] / r["conv_seconds"] / 1e9
    # Processor time divided among the threads: the rate the cores gave while they were ours.
    gflops_cpu = 2 * r["conv_macs"] / (r["conv_cpu"] / t) / 1e9
    load = os.getloadavg()[0]
    print(f"Engine benchmark: {a.size} x {a.size} picture, {t} threads (load average {load:.1f} on "
          f"{os.cpu_count()} processors; wall times count the time other programs held the cores, "
          f"processor times do not)")
    print(f"  model: {what}")
    print(f"  network alone, wall:      engine {r['net_seconds'] * 1000:8.1f} ms   PyTorch ({layout}) "
          f"{torch_s * 1000:8.1f} ms   PyTorch / engine = {torch_s / r['net_seconds']:.2f} x  (target >= 1.5)")
    print(f"  network alone, processor: engine {r['net_cpu'] * 1000:8.1f} ms   PyTorch ({layout}) "
          f"{torch_cpu * 1000:8.1f} ms   PyTorch / engine = {torch_cpu / r['net_cpu']:.2f} x")
    print(f"  outputs agree within {agree:.2e}")
    print(f"  whole picture:  {r['upscale_tile0_seconds'] / mp:.3f} s wall, "
          f"{r['upscale_tile0_cpu'] / t / mp:.3f} s processor per thread, per input megapixel (tile 0)")
    print(f"  convolutions:   {2 * r['conv_macs'] / 1e9:.1f} GFLOP: {gflops:.0f} GFLOP/s wall "
          f"({100 * gflops / peak:.0f} % of peak), {gflops_cpu:.0f} GFLOP/s by processor time "
          f"({100 * gflops_cpu / peak:.0f} % of peak)  (target >= 60 %)")
    print(f"  assumed peak:   {peak:.0f} GFLOP/s FP32 ({why})")
    others = sum(v for k, v in layers.items() if k not in ("Convolution", "Deconvolution"))
    print(f"  other layers:   {others * 1000:.1f} ms wall (" +
          ", ".join(f"{k} {v * 1000:.1f}" for k, v in sorted(layers.items())) + ")")
    print(f"  tiling:         tile 128 / tile 0 = {r['upscale_tile128_seconds'] / r['upscale_tile0_seconds']:.2f} x wall, "
          f"{r['upscale_tile128_cpu'] / r['upscale_tile0_cpu']:.2f} x processor  (target <= 1.3; margin "
          f"{int(r['margin'])} px)")

    if not a.no_memory:
        from PIL import Image
        big = os.path.join(tmp, "big.png")
        Image.fromarray(picture(4000, 3000)).save(big, compress_level=1)
        models_dir, name = os.path.dirname(model), os.path.basename(model)
        t0 = time.perf_counter()
        # GNU time reports the engine's own peak; this process's would count the forked copy of
        # itself, PyTorch and all, that the engine starts as.
        p = subprocess.run(["/usr/bin/time", "-f", "peak-kb %M", qorx_bin, "-i", big, "-o",
                            os.path.join(tmp, "big-out.png"), "-t", "200", "-m", models_dir, "-n", name,
                            "-j", str(a.threads)], capture_output=True, text=True)
        seconds = time.perf_counter() - t0
        log = p.stdout + p.stderr
        peak_kb = int(re.search(r"peak-kb (\d+)", log).group(1))
        ok = p.returncode == 0 and os.path.exists(os.path.join(tmp, "big-out.png"))
        print(f"  memory:         4000 x 3000 at tile 200: peak {peak_kb / 1024:.0f} MB"
              f" (target < 400 MB), {seconds:.1f} s, {'ok' if ok else 'FAILED: ' + log[-300:]}")

    subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    main()
