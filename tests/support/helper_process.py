"""Helper processes of a test or tool (an X server, the demo service, the client): started as
subprocess.Popen starts them, but bound to the calling process. The kernel kills a helper when the
process that started it dies (a parent-death signal), so a test that dies leaves no X server
holding the test runner's output open; a helper's standard input and error are /dev/null unless
the caller gives others, and it holds no other descriptor of ours (Popen's close_fds).

Start helpers from the main thread: the signal follows the thread that started the helper."""
import ctypes
import os
import signal
import subprocess

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _bind_to(parent):
    def bind():
        # Between fork and exec: a parent that died before the signal was set is seen here.
        if _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0) != 0 or os.getppid() != parent:
            os._exit(127)
    return bind


def start(arguments, **options):
    """subprocess.Popen(arguments, **options), with the helper bound to this process."""
    options.setdefault("stdin", subprocess.DEVNULL)
    options.setdefault("stderr", subprocess.DEVNULL)
    return subprocess.Popen(arguments, preexec_fn=_bind_to(os.getpid()), **options)

