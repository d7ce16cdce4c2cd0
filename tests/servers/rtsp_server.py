#!/usr/bin/python3
"""gst-rtsp-server for the media tests: rtsp_server.py IP PORT

Serves on IP:PORT (nothing else is bound):
  /audio  L16 (8000 Hz mono) and PCMU test tones
  /av     L16 test tone and a JPEG test picture
  /alaw   A-law (PCMA) test tone
  /mpa    MPEG audio layer 3 at 128 kbit/s, 44.1 kHz stereo (payload type 14)
Each mount also answers multicast SETUPs from a pool of 239.255.42.x addresses.
Every request is printed as "request METHOD CSeq N" in arrival order.
Runs until killed.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

MOUNTS = {
    "/audio": "( audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! tee name=t "
              "t. ! queue ! audioconvert ! rtpL16pay name=pay0 pt=96 "
              "t. ! queue ! audioconvert ! mulawenc ! rtppcmupay name=pay1 pt=0 )",
    "/av": "( audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! audioconvert "
           "! rtpL16pay name=pay0 pt=96 "
           "videotestsrc is-live=true ! video/x-raw,format=I420,width=128,height=128,framerate=5/1 "
           "! jpegenc ! rtpjpegpay name=pay1 pt=26 )",
    "/alaw": "( audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! alawenc "
             "! rtppcmapay name=pay0 pt=8 )",
    "/mpa": "( audiotestsrc is-live=true ! audio/x-raw,rate=44100,channels=2 "
            "! lamemp3enc target=bitrate bitrate=128 cbr=true ! rtpmpapay name=pay0 pt=14 )",
}

SIGNALS = {
    "options-request": "OPTIONS", "describe-request": "DESCRIBE", "setup-request": "SETUP",
    "play-request": "PLAY", "pause-request": "PAUSE", "teardown-request": "TEARDOWN",
    "get-parameter-request": "GET_PARAMETER", "set-parameter-request": "SET_PARAMETER",
}


def log_requests(server, client):
    for signal, method in SIGNALS.items():
        def logged(_client, context, method=method):
            cseq = context.request.get_header(GstRtsp.RTSPHeaderField.CSEQ, 0)
            print("request %s CSeq %s" % (method, cseq[1] if cseq[0] == GstRtsp.RTSPResult.OK
                                          else "-"), flush=True)
        client.connect(signal, logged)


def main():
    ip, port = sys.argv[1], sys.argv[2]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(ip)
    server.set_service(port)
    pool = GstRtspServer.RTSPAddressPool()
    pool.add_range("239.255.42.1", "239.255.42.20", 5000, 5100, 1)
    mounts = server.get_mount_points()
    for path, launch in MOUNTS.items():
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        factory.set_shared(True)
        factory.set_address_pool(pool)
        factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP
                              | GstRtsp.RTSPLowerTrans.UDP_MCAST
                              | GstRtsp.RTSPLowerTrans.TCP)
        mounts.add_factory(path, factory)
    server.connect("client-connected", log_requests)
    if server.attach(None) == 0:
        sys.exit("cannot bind %s:%s" % (ip, port))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
