"""What each of the five models is: its scale and network, the pictures and
pairs it learns from, how it is trained, and how it is measured on the held-out
pictures. prepare.py, train.py, validate.py, record.py, export.py and the rest
read these records; the code that acts on them (degradations, losses, the
held-out cases) lives with those scripts and modules."""

from dataclasses import dataclass

LOSS_VERSION = 3  # raise when a loss changes, so old figures are not compared with new ones


@dataclass(frozen=True)
class Recipe:
    name: str
    scale: int                  # native scale of the network
    kinds: tuple                # kinds of training picture (work/src/KIND) it learns from
    arch: dict                  # the network's arguments besides the scale (see net.Net)
    patch: int                  # low-resolution side of a stored pair, in pixels
    window: int                 # side of the random window of a stored pair that is trained on
    pairs: int                  # pairs that prepare.py makes
    data: str                   # what the pairs are, for models/MODELS.md
    batch: int = 8
    grid: int = 1               # windows start on multiples of this (the JPEG block grid)
    loss: str = "l1"            # "l1" or "mse" (squared error)
    # further L1 terms on the output shrunk by Mitchell, as the application
    # shrinks it: (factor, target shrunk by "mitchell" or "box", weight)
    shrunk_loss: tuple = ()
    # the pairs' target is the picture the application's shrink of the output
    # (finish) must give, at the input's size; the loss then takes only the
    # shrunk terms, with the target "as is"
    finished_target: bool = False
    # the held-out measurement: the kinds of held-out picture, and what makes
    # the engine's input of one: "shrink" (bicubic by 4; bicubic and Lanczos
    # enlargements as baselines), "jpeg" (at each of `qualities`) or "dither"
    held_out: tuple = ()
    damage: str = "shrink"
    finish: int = 1             # the application's Mitchell shrink of the raw output
    case: str = "pic%d"         # name of a case, from the picture's index
    quick_every: int = 1        # with --quick, every n-th picture
    quick_pictures: int = 0     # with --quick, the first n pictures (0: all)
    qualities: tuple = ()
    quick_qualities: tuple = ()
    blur_baseline: bool = False  # also measure the best single Gaussian blur of the input
    task: str = ""              # the held-out task, for models/MODELS.md


# Sized for the engine's budget of about 2 s per input megapixel on two cores
# (at the default tile of 128, gen's 32 channels cost about 1.6 s per megapixel
# on two AVX2 cores; 48 channels cost 1.8x that, over the budget there). A
# checkpoint of a narrower network than `arch` asks for is widened without
# changing what it computes (see checkpoint.load).
SMALL = {"channels": 32, "convs": 10}
# The budget is counted in work, not seconds: gen may cost 4x what SMALL costs
# (88.6 thousand multiply-adds per input pixel at x4), which 64 channels x 10
# convolutions meet (324 thousand); the engine's int8 and bfloat16 paths pay
# for it.
WIDE = {"channels": 64, "convs": 10, "rep": True}

RECIPES = {s.name: s for s in (
    Recipe("gen", 4, ("photo",), WIDE, patch=64, window=48, pairs=20000, batch=16,
           data="photographs (MATE nature wallpapers, Tux Paint's photographic stamps, gcompris's animals, monuments, farm and sea photographs, stellarium's landscapes and deep-sky photographs, ufoai's photographic ground and material textures) shrunk x4 by area, bilinear, "
                "bicubic, Lanczos or Mitchell, six in ten of them clean and the rest with mild blur, noise and light JPEG; "
                "noisy or blocky full-size crops shrunk with Mitchell for the noise-removal paths (up to 3963 "
                "iterations: also the scikit-image and Matplotlib samples, which are now held out; up to 8567: a third "
                "as many pairs, few of them clean; up to 39031: four in ten clean, the others blurred more; up to 73568: 32 channels, without gcompris, batches of 8 windows of 32 sharing one position and turn; up to 81673: without stellarium's and ufoai's)",
           held_out=("photo",), case="gen%d", quick_every=2,
           task="held-out photos shrunk x4 (bicubic), enlarged x4"),
    Recipe("cartoon", 4, ("drawing",), SMALL, patch=48, window=32, pairs=30000,
           data="drawings and painted art: openclipart (SVG and PNG), Wesnoth, Widelands, Freeciv, Tux Paint's drawn "
                "stamps, and rendered wallpapers (MATE, UKUI, GNOME, Sway, Debian Edu), degraded as for gen "
                "(up to 10718 iterations: openclipart and MATE only; up to 14254: a third as many pairs, few of them "
                "clean; up to 68597: four in ten clean, the others blurred more)",
           held_out=("drawing",), case="cartoon%d", quick_every=2,
           task="held-out drawings shrunk x4 (bicubic), enlarged x4"),
    # x4 and x2 text are this output shrunk by 2 and 4 with Mitchell, which
    # softens: it learns to give a picture that is sharp after that shrink
    Recipe("type", 8, ("text",), SMALL, patch=32, window=24, pairs=8000,
           data="text rendered at 8x from the DejaVu, Liberation, Noto, croscore, FreeFont and URW fonts "
                "(documents, code, signs, captions on photos) and shrunk x8 as for gen",
           shrunk_loss=((2, "box", 1.0), (4, "box", 0.5)),
           held_out=("text",), finish=2, case="text%d x4",
           task="held-out text pages shrunk x4 (bicubic), enlarged x8 then shrunk by 2 (Mitchell)"),
    # jpg1 works at half resolution (see net.Net): the same cost a pixel as 32
    # channels at full resolution, with twice the reach, which blocks of 8 x 8
    # need. It learns from larger batches: its squared-error loss is ruled by
    # the few windows with strong edges, and small batches make its steps
    # noisy. Squared error, not L1: a third of a JPEG's pixels come back exact
    # and half within one level, so the median of what is left to correct is
    # zero nearly everywhere and an L1-trained network learns to add nothing.
    # The squared error's optimum, the mean, is what lifts PSNR.
    Recipe("jpg1", 1, ("photo", "drawing", "text"), {"channels": 64, "convs": 14, "down": 2},
           patch=64, window=48, pairs=40000, batch=16, grid=8, loss="mse",
           data="crops of photographs (85%, half of them shrunk by 2 first), drawings and text saved as JPEG "
                "at quality 10-40 (85%) or 41-90, 4:2:0 (85%) or 4:4:4; windows start on the 8x8 block grid",
           held_out=("photo",), damage="jpeg", case="photo%d", quick_pictures=4,
           qualities=(10, 20, 30, 40), quick_qualities=(20, 40),
           task="held-out photos as JPEG q10/20/30/40"),
    # the application shrinks this model's output by 4, and that is all it is
    # judged by: the loss takes the output after that shrink
    Recipe("gif4", 4, ("photo", "drawing"), SMALL, patch=48, window=32, pairs=20000,
           data="photo and drawing crops at their own size (a third of them shrunk by 2-4 first; photographs shrunk by 2, "
                "as they are lossy) reduced to 256/64/16 colours (median-cut, octree or web palette) with "
                "Floyd-Steinberg or Bayer dithering or none; the loss compares the output shrunk by 4 (Mitchell) with "
                "the picture before dithering (up to 1422 iterations: crops shrunk x4 and then dithered, target the "
                "unshrunk crop)",
           shrunk_loss=((4, "as is", 1.0),), finished_target=True,
           held_out=("photo", "drawing"), damage="dither", finish=4, quick_every=3,
           blur_baseline=True,
           task="held-out photos and drawings dithered, enlarged x4 then shrunk by 4 (Mitchell)"),
)}
