# Read by CTest after the discovered GoogleTest cases.
set_tests_properties(HotkeyHelper.SpawnDetectAndRestart HotkeyHelper.AKeyPressReachesTheFrontEnd
                     PROPERTIES RESOURCE_LOCK ivra-node-hotkeyd)
