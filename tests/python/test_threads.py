"""Long calls release the GIL and may run side by side; Ctrl-C stops a
search; a routine's failure is an exception, and the process goes on."""
import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import mrcops
from conftest import SANITIZED, run_python


class Stop(Exception):
    pass


def test_a_long_call_lets_other_threads_run():
    # Python hands the GIL to another thread only where the running one lets
    # it go (the switch interval is set far beyond the test), so the other
    # thread runs only inside the search, which works without it.  It
    # signals this thread; the handler runs at the search's next progress
    # report (the only place the call looks at Python's signals) and lets
    # the other thread signal again, which it can do only while the search
    # works between two reports; the handler then stops the search.  No
    # step of this waits for a time: a search that held the GIL would run to
    # its end (many seconds over a flat image) with the other thread still
    # waiting, and fail the test.
    image, ref = np.zeros((2048, 2048), np.float32), np.zeros((64, 64), np.float32)
    main = threading.get_ident()
    go, reported, finished = threading.Event(), threading.Event(), threading.Event()
    handled = []

    def handler(signum, frame):
        handled.append(signum)
        if len(handled) == 1:
            reported.set()
        else:
            raise Stop

    def other():
        go.wait()
        signal.pthread_kill(main, signal.SIGUSR1)
        reported.wait()
        if not finished.is_set():
            signal.pthread_kill(main, signal.SIGUSR1)

    previous = signal.signal(signal.SIGUSR1, handler)
    interval = sys.getswitchinterval()
    worker = threading.Thread(target=other)
    worker.start()
    try:
        sys.setswitchinterval(1000.0)
        go.set()
        try:
            # A fractional window goes to the SSDA routine itself, a
            # progress report after each column of offsets, on this thread.
            mrcops.find(image, ref, window=(0.5, 0.5, 2047.5, 2047.5), threads=1)
        except Stop:
            pass
        else:
            pytest.fail("the search ran to its end while the other thread waited for the GIL")
    finally:
        finished.set()
        sys.setswitchinterval(interval)
        go.set()
        reported.set()
        worker.join()
        signal.signal(signal.SIGUSR1, previous)
    assert handled == [signal.SIGUSR1, signal.SIGUSR1]


def test_calls_on_several_threads_give_their_serial_answers():
    rng = np.random.default_rng(1)
    images = [rng.normal(size=(40 + i, 50 - i)).astype(np.float32) for i in range(6)]
    refs = [image[3:9, 5:12].copy() for image in images]

    stacks = [np.stack([image, image[::-1, ::-1]]) for image in images]

    def work(i):
        return (mrcops.find(images[i], refs[i]).offset, mrcops.area_map(images[i], threshold=0.5).area,
                mrcops.resample(images[i], 1.0, 0.7).data,
                mrcops.resample(stacks[i], 1.0, 1.6, stack=True, threads=2).data,
                mrcops.area_map(stacks[i], threshold=0.5, stack=True).regions,
                mrcops.ctf_compensate(stacks[i], 1.2, defocus=[14000, 18000], correction="wiener", threads=2, kv=300, cs=2.7))

    serial = [work(i) for i in range(len(images))]
    results = [None] * len(images)
    threads = [threading.Thread(target=lambda i=i: results.__setitem__(i, work(i))) for i in range(len(images))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, expected in zip(results, serial):
        assert got[0] == expected[0] == (5.0, 3.0)
        for mine, theirs in zip(got[1:], expected[1:]):
            np.testing.assert_array_equal(mine, theirs)


def test_ctrl_c_stops_a_search():
    # Every offset of a flat image sums to 0, and a fractional window goes to
    # the SSDA routine itself, which abandons nothing there: the search
    # takes many seconds (no bound on when it stops: a step is a column of
    # offsets, and under the sanitizers one takes seconds).  The child says
    # "searching" from a thread of its own that Python lets run only once
    # the search has let the GIL go (the switch interval is far beyond the
    # test), so the signal comes while the search runs, however slow the
    # machine.
    code = """
import sys, threading, numpy as np, mrcops
image, ref = np.zeros((2048, 2048), np.float32), np.zeros((64, 64), np.float32)
sys.setswitchinterval(1000.0)
go = threading.Event()

def announce():
    go.wait()
    print("searching", flush=True)

threading.Thread(target=announce).start()
try:
    go.set()
    mrcops.find(image, ref, window=(0.5, 0.5, 2047.5, 2047.5))
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
"""
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "searching\n"
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=300)
    assert child.returncode == 0
    assert out == "interrupted\n"


def test_ctrl_c_stops_a_job_between_sections():
    # A stack of many small sections: each one announces itself to the
    # logger, here on standard error, the first announcement brings the
    # signal, and the job stops long before its last section.
    sections = 10000
    code = f"""
import logging, sys, numpy as np, mrcops
logging.basicConfig(stream=sys.stderr, level=logging.DEBUG, format="%(message)s")
stack = np.zeros(({sections}, 32, 32), np.float32)
try:
    mrcops.ctf_compensate(stack, 1.0, defocus=15000, kv=300, cs=2.7)
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
"""
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stderr.readline() == "Astigmatism 0\n"
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=300)
    assert child.returncode == 0, err
    assert out == "interrupted\n"
    assert 1 + err.count("Astigmatism 0\n") < sections


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' shadow memory needs an unlimited address space")
def test_a_routine_that_fails_raises_and_the_process_goes_on():
    # Without address space for the result, the image core gives the
    # resampling no storage (480 MB) and the routine reports it.
    code = """
import resource, numpy as np, mrcops
size = next(int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (200 << 20),) * 2)
try:
    mrcops.resample(np.ones((100, 120), np.float32), 1.0, 0.01)
except mrcops.Error as e:
    print("Error:", e)
print(mrcops.resample(np.ones((2, 2), np.float32), 1.0, 0.5).data.shape)
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "Error: lmrcImageSamplingUnitChange: the image core gave no storage for the 12000 x 10000 x 1 output",
        "(4, 4)"]


def test_writers_on_several_threads_leave_one_complete_file_and_no_temporary(tmp_path):
    # Each thread writes its own image onto one file, round after round.
    target = tmp_path / "t.mrc"
    images = [np.full((24, 31), i, np.float32) for i in range(8)]

    def write(i):
        for _ in range(25):
            mrcops.write(target, images[i])

    threads = [threading.Thread(target=write, args=(i,)) for i in range(len(images))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert os.listdir(tmp_path) == ["t.mrc"]
    data = mrcops.read(target).data
    assert data[0, 0] in range(len(images))
    np.testing.assert_array_equal(data, images[int(data[0, 0])])


def test_an_array_resized_by_another_thread_during_a_call_is_never_read_freed():
    # numpy reallocates an array resized with refcheck=False whatever refers
    # to it; while a call reads the array without the GIL, the resize is
    # refused instead.  In a child, so that a fault (under the sanitizers,
    # their report) fails this test alone.
    code = """
import threading, time, numpy as np, mrcops
data = (np.random.default_rng(0).random((384, 512)) > 0.5).astype(np.float32)
done = False
outcomes = {"resized": 0, "refused": 0}
def resize():
    small = True
    while not done:
        try:
            data.resize((96, 128) if small else (384, 512), refcheck=False)
            small = not small
            outcomes["resized"] += 1
        except ValueError:
            outcomes["refused"] += 1
        time.sleep(0)  # the GIL to the calls, which release it while they read
worker = threading.Thread(target=resize)
worker.start()
shapes = set()
calls = 0
# Until the resize has met a call at least once (it nearly always does at
# once), so the race is shown however the threads are scheduled.
while calls < 60 or (outcomes["refused"] == 0 and calls < 100000):
    calls += 1
    result = mrcops.area_map(data)
    shapes.add(result.area.shape)
    assert result.labels.shape == result.area.shape
    assert result.regions["area"].sum() == np.count_nonzero(result.area)
done = True
worker.join()
print(sorted(shapes - {(96, 128), (384, 512)}), outcomes["refused"] > 0)
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["[] True"], r.stdout + r.stderr
