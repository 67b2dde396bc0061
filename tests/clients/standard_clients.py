#!/usr/bin/python3
"""awg-sim against the clients operators already use: pyvisa with the
pyvisa-py backend, and lxi-tools. Run with Debian's interpreter, which sees
the Debian Python packages:

    /usr/bin/python3 tests/clients/standard_clients.py build/default/sim/awg-sim

Ends with the line "N passed, N failed" and a non-zero status on a failure.
"""
import contextlib
import errno
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback


def free_loopback_address():
    """A random 127.x.y.z on which port 4000 is free."""
    for _ in range(50):
        address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
        probe = socket.socket()
        try:
            probe.bind((address, 4000))
            return address
        except OSError as e:
            if e.errno != errno.EADDRINUSE:
                raise
        finally:
            probe.close()
    raise RuntimeError("no free loopback address")


class Simulator:
    def __init__(self, binary):
        self.root = tempfile.mkdtemp(prefix="awg-sim-clients-")
        for _ in range(20):
            self.address = free_loopback_address()
            self.process = subprocess.Popen([binary, "--address", self.address, "--root", self.root],
                                            stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                try:
                    socket.create_connection((self.address, 4000), timeout=1).close()
                    return
                except OSError:
                    if self.process.poll() is not None:
                        break
                    time.sleep(0.02)
            self.process.kill()
            self.process.wait()
        raise RuntimeError("awg-sim did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)


@contextlib.contextmanager
def pyvisa_instrument(sim):
    import pyvisa
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource("TCPIP::%s::4000::SOCKET" % sim.address)
    inst.read_termination = "\n"
    inst.timeout = 30000
    try:
        yield inst
    finally:
        inst.close()
        rm.close()


def test_pyvisa_idn(sim):
    with pyvisa_instrument(sim) as inst:
        assert inst.write_termination == "\r\n", repr(inst.write_termination)  # pyvisa's default
        answer = inst.query("*IDN?")
        assert answer.startswith("awgterm project,awg-sim,SIM0001,"), answer


def test_pyvisa_two_queries_in_one_message(sim):
    with pyvisa_instrument(sim) as inst:
        answer = inst.query("*IDN?;SYST:ERR?")
        idn, error = answer.rsplit(";", 1)
        assert idn.startswith("awgterm project,awg-sim"), answer
        assert error == '0,"No error"', answer
        # The next query gets its own answer, not a leftover line.
        assert inst.query("*OPC?") == "1"


def test_pyvisa_block_round_trips(sim):
    with pyvisa_instrument(sim) as inst:
        for size in (1, 1 << 20, 20 << 20):
            data = random.Random(size).randbytes(size)
            name = "x-%d.bin" % size
            inst.write_binary_values('MMEM:DATA "%s",' % name, data, datatype="B")
            assert inst.query("*OPC?") == "1"
            with open(os.path.join(sim.root, name), "rb") as f:
                stored = f.read()
            assert stored == data, "stored %d bytes of %d" % (len(stored), size)
            back = inst.query_binary_values('MMEM:DATA? "%s"' % name, datatype="B", container=bytes)
            assert back == data, "read back %d bytes of %d" % (len(back), size)
        assert inst.query("SYST:ERR?") == '0,"No error"'


def lxi(sim, command):
    done = subprocess.run(["lxi", "scpi", "--address", sim.address, "--port", "4000", "--raw", command],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert done.returncode == 0, done
    return done.stdout.decode()


def test_lxi_raw(sim):
    assert lxi(sim, "*IDN?").startswith("awgterm project,awg-sim,SIM0001,")
    lxi(sim, "bogus")
    assert lxi(sim, "SYST:ERR?").strip() == '-113,"Undefined header"'
    assert lxi(sim, "SYST:ERR?").strip() == '0,"No error"'


def main():
    binary = os.path.abspath(sys.argv[1])
    tests = [v for k, v in sorted(globals().items()) if k.startswith("test_")]
    passed = failed = 0
    for test in tests:
        sim = Simulator(binary)
        try:
            test(sim)
            passed += 1
            print("ok", test.__name__)
        except Exception:
            failed += 1
            print("FAILED", test.__name__)
            traceback.print_exc()
        finally:
            sim.stop()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
