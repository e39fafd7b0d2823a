#!/usr/bin/env bash
# Starts the Wine prefix's server for what follows (a build, the tests), kept
# 60 s past its last program, and Wine's services with it. The first program
# of a server starts those services, which keep that program's output open
# for their lifetime: started here, with no output to hold, no build step or
# test waits for an end of output that never comes. Run it right before
# what starts Wine programs: a server left without programs for a minute
# (a long build) ends, and the next program would start it again.
wineserver -p60 2>/dev/null || true # or one is running already
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
