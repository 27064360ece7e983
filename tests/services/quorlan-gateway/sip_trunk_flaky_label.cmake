# Read by CTest after the discovered tests: the one SIP trunk test known to fail now and then is
# labelled slow (see CMakeLists.txt beside this file).
list(FIND quorlan_gateway_sip_e2e_test_TESTS "SipTrunkCall.NetPhoneUserTalksToSipPhone" flaky)
if(NOT flaky EQUAL -1)
  set_tests_properties("SipTrunkCall.NetPhoneUserTalksToSipPhone" PROPERTIES LABELS "e2e;slow")
endif()
