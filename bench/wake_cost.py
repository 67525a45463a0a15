#!/usr/bin/env python3
"""What one wake-up from sleep costs the sleeper in processor time on this machine.

A thread sleeps for 1/RATE s, RATE times a second, for the given seconds, and reads its
own on-CPU time from the scheduler (/proc/thread-self/schedstat) before and after. The
quotient is the cost of a wake-up and of the loop around it, which does nothing else.

  bench/wake_cost.py [--rate 22] [--seconds 10]
"""

import argparse
import time


def on_cpu_ns():
    with open("/proc/thread-self/schedstat") as source:
        return int(source.read().split()[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rate", type=float, default=22.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    wakes = int(args.rate * args.seconds)
    before = on_cpu_ns()
    for _ in range(wakes):
        time.sleep(1.0 / args.rate)
    spent = on_cpu_ns() - before
    print(f"wake-ups               {wakes}")
    print(f"on-CPU per wake-up (us) {spent / wakes / 1000:.1f}")


if __name__ == "__main__":
    main()
