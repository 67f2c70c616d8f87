#!/usr/bin/python3
"""Compares fitted committees with scikit-learn's usual regressors on the
same grouped folds.

Reads training.csv (the rows a fit used, inputs in data order) and fit.csv
(each row's fold and the committee's cross-validated prediction and error
bar) from a folder written by `pelmora-committee fit`, fits every model on
each fold's training rows with the same inputs as the committee and prints
the cross-validated RMSE, R^2 and, for the models with error bars, the share
of held-out rows within one and two error bars.

    python3 bench/hardness_models.py FOLDER [FOLDER ...]

With several folders (fits of one data set with other seeds, so other
folds) it prints each and then the mean over them.

scikit-learn comes from Debian (python3-sklearn); it is used here only.
"""
import csv
import math
import sys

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


def figures(y, mean, sd):
    rmse = math.sqrt(np.mean((y - mean) ** 2))
    r2 = 1 - np.sum((y - mean) ** 2) / np.sum((y - y.mean()) ** 2)
    if np.isnan(sd).any():
        return [rmse, r2, math.nan, math.nan]
    d = np.abs(y - mean)
    return [rmse, r2, 100 * np.mean(d <= sd), 100 * np.mean(d <= 2 * sd)]


def line(name, f):
    text = f"{name:28s} {f[0]:8.2f} {f[1]:7.3f}"
    if not math.isnan(f[2]):
        text += f" {f[2]:8.1f} % {f[3]:8.1f} %"
    return text


HEADER = f"{'model':28s} {'cv RMSE':>8s} {'cv R2':>7s} {'within 1':>10s} {'within 2':>10s}"


def main():
    folders = sys.argv[1:] or ["examples/hardness"]
    table = {}
    for folder in folders:
        x, y, fold, committee = load(folder)
        print(f"{folder}: {len(y)} rows, {x.shape[1]} inputs, {len(np.unique(fold))} grouped folds")
        print(HEADER)
        rows = {"pelmora-committee fit": figures(y, committee[:, 0], committee[:, 1])}
        for name, make in models(x.shape[1]).items():
            rows[name] = figures(y, *cross_validated(make, x, y, fold))
        for name, f in rows.items():
            print(line(name, f))
            table.setdefault(name, []).append(f)
        print()
    if len(folders) > 1:
        print(f"mean over the {len(folders)} fits")
        print(HEADER)
        for name, fs in table.items():
            print(line(name, list(np.mean(np.array(fs), axis=0))))


if __name__ == "__main__":
    main()
