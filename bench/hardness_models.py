#!/usr/bin/python3
"""Compares fitted committees with scikit-learn's usual regressors on the
same grouped folds.

Reads training.csv (the rows a fit used, inputs in data order) and fit.csv
(each row's fold and the committee's cross-validated prediction and error
bar) from a folder written by `pelmora-committee fit`, fits every model on
each fold's training rows with the same inputs as the committee and prints
the cross-validated RMSE, R^2, the RMSE of the held-out rows within and
outside the range of their fold's training rows (extrapolation) and, for
the models with error bars, the share of held-out rows within one and two
error bars.

    python3 bench/hardness_models.py FOLDER [FOLDER ...]

With several folders (fits of one data set with other seeds, so other
folds) it prints each and then the mean over them. With PELMORA_COMMITTEE
naming the pelmora-committee program it also measures the committee by a
whole fit per outer fold on the other rows, then predict: the fit's own
figures keep the held-out rows out of choosing and training the members that
predict them, but take the table's bounds from all rows; this leaves out
even that. PELMORA_FIT_OPTIONS (options separated by blanks, say
"--members 10") goes to those fits too.

scikit-learn comes from Debian (python3-sklearn); it is used here only.
"""
import csv
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from sklearn.ensemble import GradientBoostingRegressor, RandomForestRegressor
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel, WhiteKernel
from sklearn.linear_model import BayesianRidge


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def inputs_of(folder):
    """The committee's inputs: the rows of its values table but 'unused'."""
    with open(f"{folder}/values", encoding="utf-8") as f:
        names = [line.split()[0] for line in f.readlines()[1:] if line.strip()]
    return [n for n in names if n != "unused"]


def load(folder):
    training = read_rows(f"{folder}/training.csv")
    header, rows = training[0], training[1:]
    names = inputs_of(folder)
    columns = [header.index(n) for n in names]
    x = np.array([[float(r[c]) for c in columns] for r in rows])
    y = np.array([float(r[-1]) for r in rows])
    fit = read_rows(f"{folder}/fit.csv")
    fh = fit[0]
    fold = np.array([int(r[fh.index("fold")]) for r in fit[1:]])
    committee = np.array([[float(r[fh.index("cv_prediction")]), float(r[fh.index("cv_error_bar")])] for r in fit[1:]])
    return x, y, fold, committee


def models(inputs):
    return {
        "BayesianRidge": lambda: BayesianRidge(),
        "RandomForestRegressor": lambda: RandomForestRegressor(n_estimators=500, random_state=0),
        "GradientBoostingRegressor": lambda: GradientBoostingRegressor(random_state=0),
        "GaussianProcessRegressor": lambda: GaussianProcessRegressor(
            kernel=ConstantKernel() * RBF(length_scale=np.ones(inputs), length_scale_bounds=(1e-2, 1e4))
            + WhiteKernel(),
            normalize_y=True, n_restarts_optimizer=5, random_state=0),
    }


def cross_validated(make, x, y, fold):
    mean = np.zeros(len(y))
    sd = np.full(len(y), np.nan)
    for f in np.unique(fold):
        test = fold == f
        # Inputs scaled to their range over the training rows, as the committee's table does.
        low, high = x[~test].min(axis=0), x[~test].max(axis=0)
        span = np.where(high > low, high - low, 1.0)
        model = make()
        model.fit((x[~test] - low) / span, y[~test])
        xt = (x[test] - low) / span
        if isinstance(model, (BayesianRidge, GaussianProcessRegressor)):
            mean[test], sd[test] = model.predict(xt, return_std=True)
        else:
            mean[test] = model.predict(xt)
    return mean, sd


def nested(folder, fold):
    """The committee with its members chosen without the held-out rows: for
    every outer fold, a fit (with its own inner grouped folds) on the other
    rows of training.csv, then predict on the fold's rows."""
    committee = os.environ.get("PELMORA_COMMITTEE")
    if not committee:
        return None
    options = os.environ.get("PELMORA_FIT_OPTIONS", "").split()
    rows = read_rows(f"{folder}/training.csv")
    header, body = rows[0], rows[1:]
    elements = ",".join(header[1:-1])
    base = header[-2]
    mean = np.zeros(len(body))
    sd = np.zeros(len(body))
    with tempfile.TemporaryDirectory() as scratch:
        for f in np.unique(fold):
            train, test = f"{scratch}/train{f}.csv", f"{scratch}/test{f}.csv"
            for path, keep in ((train, fold != f), (test, fold == f)):
                with open(path, "w", newline="", encoding="utf-8") as out:
                    w = csv.writer(out, lineterminator="\n")
                    w.writerow(header)
                    w.writerows(r for r, k in zip(body, keep) if k)
            out = f"{scratch}/committee{f}"
            subprocess.run([committee, "fit", "--data", train, "--target", header[-1], "--formula", header[0],
                            "--elements", elements, "--base", base, "--out", out, *options], check=True,
                           stderr=subprocess.DEVNULL)
            answer = subprocess.run([committee, "predict", "--committee", out, "--data", test, "--formula",
                                     header[0]], check=True, capture_output=True, text=True).stdout
            predicted = list(csv.reader(answer.splitlines()))
            columns = predicted[0]
            values = [(float(r[columns.index("prediction")]), float(r[columns.index("error_bar")])) for r in predicted[1:]]
            mean[fold == f] = [v[0] for v in values]
            sd[fold == f] = [v[1] for v in values]
    return mean, sd


def within_range(x, fold):
    """Rows whose every input lies within the range of their fold's training rows."""
    inside = np.zeros(len(x), dtype=bool)
    for f in np.unique(fold):
        test = fold == f
        low, high = x[~test].min(axis=0), x[~test].max(axis=0)
        inside[test] = np.all((x[test] >= low) & (x[test] <= high), axis=1)
    return inside


def figures(y, mean, sd, inside):
    rmse = math.sqrt(np.mean((y - mean) ** 2))
    r2 = 1 - np.sum((y - mean) ** 2) / np.sum((y - y.mean()) ** 2)
    parts = [math.sqrt(np.mean((y[k] - mean[k]) ** 2)) for k in (inside, ~inside)]
    if np.isnan(sd).any():
        return [rmse, r2, *parts, math.nan, math.nan]
    d = np.abs(y - mean)
    return [rmse, r2, *parts, 100 * np.mean(d <= sd), 100 * np.mean(d <= 2 * sd)]


def line(name, f):
    text = f"{name:28s} {f[0]:8.2f} {f[1]:7.3f} {f[2]:9.2f} {f[3]:9.2f}"
    if not math.isnan(f[4]):
        text += f" {f[4]:8.1f} % {f[5]:8.1f} %"
    return text


HEADER = (f"{'model':28s} {'cv RMSE':>8s} {'cv R2':>7s} {'in range':>9s} {'outside':>9s}"
          f" {'within 1':>10s} {'within 2':>10s}")


def main():
    folders = sys.argv[1:] or ["examples/hardness"]
    table = {}
    for folder in folders:
        x, y, fold, committee = load(folder)
        inside = within_range(x, fold)
        print(f"{folder}: {len(y)} rows, {x.shape[1]} inputs, {len(np.unique(fold))} grouped folds;"
              f" {np.sum(~inside)} held-out rows outside their training rows' range")
        print(HEADER)
        rows = {"pelmora-committee fit": figures(y, committee[:, 0], committee[:, 1], inside)}
        inner = nested(folder, fold)
        if inner:
            rows["  whole fit per fold"] = figures(y, *inner, inside)
        for name, make in models(x.shape[1]).items():
            rows[name] = figures(y, *cross_validated(make, x, y, fold), inside)
        for name, f in rows.items():
            print(line(name, f))
            table.setdefault(name, []).append(f)
        print()
    if len(folders) > 1:
        print(f"mean over the {len(folders)} fits")
        print(HEADER)
        for name, fs in table.items():
            print(line(name, list(np.mean(np.array(fs), axis=0))))
        print()
        paired(table)


def paired(table):
    """The committee's cv RMSE minus each other model's, fit by fit: the
    folds are shared, so the spread between fold seeds cancels."""
    ours = [name for name in ("pelmora-committee fit", "  whole fit per fold") if name in table]
    others = [name for name in table if name not in ours]
    print(f"{'cv RMSE difference, fit by fit':50s} {'mean':>7s} {'std error':>9s} {'committee lower':>16s}")
    for mine in ours:
        for other in others:
            d = np.array([a[0] - b[0] for a, b in zip(table[mine], table[other])])
            label = f"{mine.strip()} - {other}"
            print(f"{label:50s} {d.mean():7.2f} {d.std(ddof=1) / math.sqrt(len(d)):9.2f}"
                  f" {np.sum(d < 0):>9d} of {len(d)}")


if __name__ == "__main__":
    main()
