#!/usr/bin/env python3
"""A download onto a disk that refuses writes for a moment.

    sudo tools/disk-fault-download.py BUILD_DIR

Makes an ext4 file system on a loop device whose backing file lives in a
small tmpfs, serves a 40 MiB result file over local HTTP and runs the real
command (download_bulk_result through quillnest-invoke) onto it. While the
command has written about 14 MiB, the tmpfs is filled, so the disk refuses
the blocks written back next; the space is freed again a few seconds later,
before the file is complete. A sound download fails and leaves the earlier
file; a faulty one reports success over a file with a hole of zeros.
Needs root (mount, losetup). Everything it makes is removed at the end.
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

MiB = 1 << 20
SIZE = 40 * MiB
EARLIER = b"the earlier file\n"


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout.strip()


def written_by(pid):
    try:
        with open(f"/proc/{pid}/io") as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def body():
    line = b'{"id":"gid://shopify/Product/1","title":"' + b"x" * 200 + b'"}\n'
    data = (line * (SIZE // len(line) + 1))[:SIZE]
    return data


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    invoke = os.path.join(sys.argv[1], "tools", "quillnest-invoke")
    work = tempfile.mkdtemp(prefix="qn-disk-fault-")
    backing_dir, mnt, home = (os.path.join(work, n) for n in ("backing", "mnt", "home"))
    for d in (backing_dir, mnt, home):
        os.mkdir(d)
    loop = None
    mounted = []
    try:
        run("mount", "-t", "tmpfs", "-o", "size=96m", "tmpfs", backing_dir)
        mounted.append(backing_dir)
        image = os.path.join(backing_dir, "disk.img")
        with open(image, "wb") as f:
            f.truncate(512 * MiB)  # sparse: far larger than the tmpfs
        loop = run("losetup", "-f", "--show", image)
        # No journal and every inode table written now: only new data blocks
        # need room in the tmpfs, so only they are refused while it is full.
        run("mkfs.ext4", "-q", "-F", "-O", "^has_journal", "-E", "lazy_itable_init=0", loop)
        run("mount", loop, mnt)
        mounted.insert(0, mnt)
        dest = os.path.join(mnt, "result.jsonl")
        with open(dest, "wb") as f:
            f.write(EARLIER)
            os.fsync(f.fileno())

        data = body()
        filler = os.path.join(backing_dir, "filler")
        state = {"pid": None, "events": []}

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                try:
                    self.serve()
                except (BrokenPipeError, ConnectionResetError):
                    state["events"].append("the client left before the end")

            def serve(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                sent = 0

                def send_to(n):
                    nonlocal sent
                    while sent < n:
                        k = min(n, sent + 256 * 1024)
                        self.wfile.write(data[sent:k])
                        sent = k

                # The reader holds back up to a piece of what came.
                def wait_written(n):
                    deadline = time.time() + 60
                    while written_by(state["pid"]) < n - MiB and time.time() < deadline:
                        time.sleep(0.02)

                send_to(14 * MiB)
                wait_written(14 * MiB)
                # The disk is full: dd stops at ENOSPC.
                subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=1M"], capture_output=True)
                state["events"].append(f"backing store full at {written_by(state['pid']) // MiB} MiB written")
                send_to(18 * MiB)
                wait_written(18 * MiB)
                time.sleep(3)  # the write-back started at 16 MiB meets the full store
                os.unlink(filler)
                state["events"].append(f"space freed at {written_by(state['pid']) // MiB} MiB written")
                send_to(len(data))

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_address[1]}/result.jsonl"
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        proc = subprocess.Popen([invoke, "download_bulk_result", json.dumps({"url": url, "destPath": dest})],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        state["pid"] = proc.pid
        out, err = proc.communicate(timeout=600)
        server.shutdown()
        # Read back from the disk, not from the page cache.
        run("umount", mnt)
        mounted.remove(mnt)
        run("mount", loop, mnt)
        mounted.append(mnt)

        with open(dest, "rb") as f:
            got = f.read()
        zeros = len(got) - len(got.replace(b"\0", b""))
        print("events:", ", ".join(state["events"]))
        print("exit status:", proc.returncode)
        lines = err.strip().splitlines()
        print("answer:", out.strip() or (lines[-1] if lines else ""))
        print("folder:", sorted(os.listdir(mnt)))
        if got == EARLIER:
            print("destination: the earlier file, unchanged")
        elif got == data:
            print("destination: the whole new file")
        else:
            print(f"destination: {len(got)} bytes, {zeros} zero bytes, differs from what was served")
        return 0
    finally:
        if mnt in mounted:
            subprocess.run(["umount", mnt], capture_output=True)
        if loop:
            subprocess.run(["losetup", "-d", loop], capture_output=True)
        if backing_dir in mounted:
            subprocess.run(["umount", backing_dir], capture_output=True)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
