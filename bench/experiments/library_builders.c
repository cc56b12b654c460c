/*
 * Times parsing one flat struct of N string members given as XML-RPC value XML and as JSON. Both
 * texts are built in memory, and the program prints each parse's CPU time, fault flag and member
 * count.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xmlrpc-c/base.h>
#include <xmlrpc-c/json.h>
int main(int argc,char**argv){ int N=atoi(argv[1]); xmlrpc_env env; xmlrpc_env_init(&env);
 /* Raises the XML size limit to 1 GiB so that a large N is not refused for size alone. */
 xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, 1<<30);
 /* Each XML member is 64 bytes plus the digits of i, and each JSON member is 8 bytes plus the
    digits and at most one comma. The 128 and 32 per member leave room, and the extra 100 and 10
    cover the wrapper and the NUL. */
 char* x=malloc(128*N+100); char* j=malloc(32*N+10); size_t xl=0, jl=0;
 xl+=sprintf(x+xl,"<value><struct>"); jl+=sprintf(j+jl,"{");
 for(int i=0;i<N;i++){ xl+=sprintf(x+xl,"<member><name>k%d</name><value><string>v</string></value></member>",i); jl+=sprintf(j+jl,"%s\"k%d\":\"v\"",i?",":"",i);} 
 xl+=sprintf(x+xl,"</struct></value>"); jl+=sprintf(j+jl,"}");
 /* The env is cleaned and set up again so the JSON parse's fault flag reports only that parse. */
 clock_t c=clock(); xmlrpc_value* v=0; xmlrpc_parse_value_xml(&env,x,xl,&v); double a=(double)(clock()-c)/CLOCKS_PER_SEC; int f1=env.fault_occurred; if(f1) printf("%s\n",env.fault_string); xmlrpc_env_clean(&env); xmlrpc_env_init(&env);
 c=clock(); xmlrpc_value* w=xmlrpc_parse_json(&env,j); double b=(double)(clock()-c)/CLOCKS_PER_SEC;
 /* A size of -1 means that parse returned no value. */
 printf("N=%d parse_value_xml %.3fs (fault %d) parse_json %.3fs (fault %d) sizes %d %d\n",N,a,f1,b,env.fault_occurred, v?xmlrpc_struct_size(&env,v):-1, w?xmlrpc_struct_size(&env,w):-1); return 0;}
