# The machine's own stalls: a process that only sleeps 5 ms at a time, until
# killed (SIGTERM), then prints its longest gap between wake-ups in milliseconds.
# Run beside the GUI comparisons: a thread that does nothing is stalled this much.
import signal, sys, time
worst = 0.0
last = time.monotonic()
def report(*_):
    print(round(worst * 1000, 1)); sys.exit(0)
signal.signal(signal.SIGTERM, report)
while True:
    time.sleep(0.005)
    now = time.monotonic(); worst = max(worst, now - last); last = now
