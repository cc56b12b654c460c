/*
 * Checks how struct member names and strings holding a carriage return fare: two names that differ
 * only by CR versus LF, then a CR string read back raw and through the _cr constructor.
 */
#include <stdio.h>
#include <xmlrpc-c/base.h>
int main(){ xmlrpc_env env; xmlrpc_env_init(&env);
 xmlrpc_value* s=xmlrpc_struct_new(&env); xmlrpc_value* a=xmlrpc_int_new(&env,1), *b=xmlrpc_int_new(&env,2);
 xmlrpc_struct_set_value_n(&env,s,"x\ry",3,a); xmlrpc_struct_set_value_n(&env,s,"x\ny",3,b);
 /* A count of 2 means the CR and LF names stay distinct members. */
 printf("members %d\n", xmlrpc_struct_size(&env,s));
 xmlrpc_value* k=xmlrpc_string_new_lp(&env,3,"x\ry"); size_t n; const char* t; xmlrpc_read_string_lp(&env,k,&n,&t); printf("read back %d %d %d\n",t[0],t[1],t[2]);
 xmlrpc_value* k2=xmlrpc_string_new_lp_cr(&env,3,"x\ry"); xmlrpc_read_string_lp(&env,k2,&n,&t); printf("cr read back %d\n",t[1]); return 0;}
