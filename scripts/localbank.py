"""A local stand-in for the bank's two rate services, for the scripts that
run zentora-cli against one: the real daily documents kept as test data,
answered as the bank answers (the document of the day asked for, else the
newest before it), and the dynamic service's answer made from them (one
Record per document of the period that lists the currency's id)."""

import http.server
import os
import re
import socketserver
import threading
import urllib.parse

SERVICE_PATH = "/scripts/XML_daily.asp"
DYNAMIC_PATH = "/scripts/XML_dynamic.asp"
XML_TYPE = "application/xml; charset=windows-1251"


class XMLHandler(http.server.BaseHTTPRequestHandler):
    """A handler that answers with the bank's kind of document and logs nothing."""

    # The headers and the body go out in two writes; with Nagle's algorithm the
    # second waits for the client's delayed acknowledgement of the first, 40 ms
    # a request on a kept connection that no real bank's server adds.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def send_xml(self, body, status=200):
        self.send_response(status)
        self.send_header("Content-Type", XML_TYPE)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def load_documents(folder):
    docs = {}
    for name in sorted(os.listdir(folder)):
        if name.startswith("daily-") and name.endswith(".xml"):
            y, m, d = (int(p) for p in name[len("daily-"):-len(".xml")].split("-"))
            with open(os.path.join(folder, name), "rb") as f:
                docs[(y, m, d)] = f.read()
    return docs


def dynamic_answer(documents, query):
    """The dynamic service's answer, as the C++ tests' local bank gives it: one
    Record per document of the period that lists the id."""
    first, last, valute = (query.get(k, [""])[0] for k in ("date_req1", "date_req2", "VAL_NM_RQ"))
    d1, m1, y1 = (int(p) for p in first.split("/"))
    d2, m2, y2 = (int(p) for p in last.split("/"))
    out = [b'<?xml version="1.0" encoding="windows-1251"?><ValCurs ID="%s" DateRange1="%02d.%02d.%04d" '
           b'DateRange2="%02d.%02d.%04d" name="Foreign Currency Market Dynamic">'
           % (valute.encode(), d1, m1, y1, d2, m2, y2)]
    for (y, m, d) in sorted(k for k in documents if (y1, m1, d1) <= k <= (y2, m2, d2)):
        entry = re.search(rb'<Valute ID="' + re.escape(valute.encode()) + rb'">(.*?)</Valute>', documents[(y, m, d)])
        if entry is None:
            continue
        fields = dict(re.findall(rb"<(Nominal|Value|VunitRate)>([^<]*)<", entry.group(1)))
        out.append(b'<Record Date="%02d.%02d.%04d" Id="%s"><Nominal>%s</Nominal><Value>%s</Value>'
                   % (d, m, y, valute.encode(), fields[b"Nominal"], fields[b"Value"]))
        if b"VunitRate" in fields:
            out.append(b"<VunitRate>%s</VunitRate>" % fields[b"VunitRate"])
        out.append(b"</Record>")
    out.append(b"</ValCurs>")
    return b"".join(out)


def bank_handler(documents, queries):
    class Bank(XMLHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            date = query.get("date_req", [""])[0]
            queries.append(date or query.get("date_req1", [""])[0])
            body, status = b"", 404
            try:
                if url.path == DYNAMIC_PATH:
                    body, status = dynamic_answer(documents, query), 200
                else:
                    d, m, y = (int(p) for p in date.split("/"))
                    # The newest document of that day or before, as the bank answers.
                    days = [k for k in documents if k <= (y, m, d)]
                    if url.path == SERVICE_PATH and days:
                        body, status = documents[max(days)], 200
            except ValueError:
                status = 400
            self.send_xml(body, status)

    return Bank


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def start(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def serve(handler):
    """A server for `handler` on a free port of 127.0.0.1, answering on threads
    of its own; returns the server and its port."""
    server = Server(("127.0.0.1", 0), handler)
    return server, start(server)
