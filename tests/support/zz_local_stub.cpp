namespace orvane_local_stub { int value = 0; }
