"""Test FTP server on loopback: root folder, user, password.

Prints "port <n>" once listening. Every CWD, SIZE and RETR is appended to
the command log named by the fifth argument. With a sixth argument "cut",
files whose name starts with "cut" are sent only half and the data
connection is closed early; with "stall", files whose name starts with
"stall" are sent only half and the data connection then stays open and
silent; with "trickle", files whose name starts with "trickle" are sent one
byte every 1.5 seconds. With "latin", the server does not announce UTF8 and
speaks Windows-1252.
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, FileProducer
from pyftpdlib.servers import FTPServer

root, user, password, log_path = sys.argv[1:5]
mode = sys.argv[5] if len(sys.argv) > 5 else ""


class HalfProducer(FileProducer):
    def __init__(self, file, type, limit):
        super().__init__(file, type)
        self.left = limit

    def more(self):
        if self.left <= 0:
            return b""
        data = super().more()[: self.left]
        self.left -= len(data)
        return data


class Handler(FTPHandler):
    def _record(self, line):
        with open(log_path, "a") as f:
            f.write(line + "\n")

    def pre_process_command(self, line, cmd, arg):
        if cmd in ("CWD", "SIZE", "RETR", "PORT", "PASV", "EPSV", "EPRT"):
            self._record(cmd + " " + (arg or ""))
        return super().pre_process_command(line, cmd, arg)

    def _trickle(self, data):
        channel = self.data_channel

        def send(at):
            if channel is not self.data_channel:
                return  # the client went away
            if at < len(data):
                channel.push(data[at:at + 1])
                self.ioloop.call_later(1.5, send, at + 1)
            else:
                channel.close_when_done()

        channel.cmd = "RETR"
        send(0)

    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        if mode == "trickle" and cmd == "RETR" and file is not None:
            if file.name.rsplit("/", 1)[-1].startswith("trickle"):
                content = file.read()
                file.close()
                if self.data_channel is not None:
                    self.respond("125 Data connection already open. Transfer starting.")
                    self._trickle(content)
                else:
                    self.respond("150 File status okay. About to open data connection.")
                    self._trickling = content
                return
        if mode == "stall" and cmd == "RETR" and file is not None:
            if file.name.rsplit("/", 1)[-1].startswith("stall"):
                import os
                half = file.read(os.fstat(file.fileno()).st_size // 2)
                file.close()
                if self.data_channel is not None:
                    self.respond("125 Data connection already open. Transfer starting.")
                    self.data_channel.push(half)  # never closed: the transfer stalls
                else:
                    self.respond("150 File status okay. About to open data connection.")
                    self._stalled = half
                return
        if mode == "cut" and cmd == "RETR" and file is not None:
            name = file.name.rsplit("/", 1)[-1]
            if name.startswith("cut"):
                import os
                size = os.fstat(file.fileno()).st_size
                data = HalfProducer(file, self._current_type, size // 2)
        return super().push_dtp_data(data, isproducer, file, cmd)


    def _on_dtp_connection(self):
        super()._on_dtp_connection()
        content = getattr(self, "_trickling", None)
        if content is not None:
            self._trickling = None
            self._trickle(content)
        half = getattr(self, "_stalled", None)
        if half is not None:
            self._stalled = None
            self.data_channel.push(half)

    def decode(self, bytes):
        if mode != "latin":
            return super().decode(bytes)
        return bytes.decode("cp1252", self.unicode_errors)

    def ftp_FEAT(self, line):
        if mode != "latin":
            return super().ftp_FEAT(line)
        self.push("211-Features supported:\r\n SIZE\r\n EPSV\r\n")
        self.respond("211 End FEAT.")


authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
Handler.authorizer = authorizer
Handler.banner = "ready"
Handler.use_sendfile = False
server = FTPServer(("127.0.0.1", 0), Handler)
print("port %d" % server.address[1], flush=True)
server.serve_forever()
