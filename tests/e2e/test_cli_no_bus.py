#!/usr/bin/env python3
# test-env: --no-bus
"""test_cli_no_keyring.py's cases without any session bus."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402
from test_cli_no_keyring import test_handoff_without_a_keyring, test_modes_without_a_keyring  # noqa: E402,F401

e2e.run_tests(globals())
