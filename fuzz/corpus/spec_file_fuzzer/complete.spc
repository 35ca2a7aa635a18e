@REG_NAME
xcpdaq
@XCP_SERVER
127.0.0.1:5555
@A2L_FILE
ecu.a2l
@A2L_FILEPATH
/tmp/
@LIST1
fast DAQ event_1ms
speed raw -
rpm raw engine_rpm 7
$
@LIST2
slow STIM event_100ms
temp a -
$
